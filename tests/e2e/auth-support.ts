/** Shared pieces of the sign-in browser tests: the browser, and reading mail from the outbox. */
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { chromium, type Browser, type Page } from 'playwright-core';
import { repoRoot } from '../support/service';

export const CHROMIUM_ARGS = [
	'--headless',
	'--no-sandbox',
	'--disable-gpu',
	'--disable-background-networking',
	'--disable-component-update',
	'--disable-sync',
	'--no-first-run'
];

export const SCREENSHOTS = join(repoRoot, 'tests/e2e/screenshots');

export function launchBrowser(): Promise<Browser> {
	return chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
}

/** The newest message in the outbox addressed to `to` whose text matches `pattern`, waiting for it. */
export async function newestMail(dataDir: string, to: string, pattern: RegExp, timeoutMs = 10_000): Promise<string> {
	const outbox = join(dataDir, 'outbox');
	const addressed = new RegExp(`^To:.*${to.replace(/[.+]/g, '\\$&')}`, 'im');
	const deadline = Date.now() + timeoutMs;
	for (;;) {
		const names = (await readdir(outbox).catch(() => [] as string[]))
			.filter((name) => name.endsWith('.eml'))
			.sort()
			.reverse();
		for (const name of names) {
			const text = await readFile(join(outbox, name), 'utf8');
			if (addressed.test(text) && pattern.test(decodeBody(text))) return text;
		}
		if (Date.now() > deadline) throw new Error(`no matching mail to ${to} in ${outbox}`);
		await new Promise((resolve) => setTimeout(resolve, 100));
	}
}

/** The message text, with quoted-printable undone when the message says it uses it. */
export function decodeBody(mail: string): string {
	if (!/^Content-Transfer-Encoding:\s*quoted-printable/im.test(mail)) return mail;
	return mail.replace(/=\r?\n/g, '').replace(/=([0-9A-F]{2})/g, (_m, hex: string) => String.fromCharCode(Number.parseInt(hex, 16)));
}

export function verificationCode(mail: string): string {
	const match = /verification code is (\d{6})/i.exec(decodeBody(mail));
	if (!match?.[1]) throw new Error(`no verification code in:\n${mail}`);
	return match[1];
}

export function resetLink(mail: string): string {
	const match = /(https?:\/\/\S+\/auth\/reset-password\?token=[^\s]+)/.exec(decodeBody(mail));
	if (!match?.[1]) throw new Error(`no reset link in:\n${mail}`);
	return match[1];
}

export async function statusOf(page: Page, path: string): Promise<number> {
	return page.evaluate(async (p) => (await fetch(p, { credentials: 'include' })).status, path);
}
