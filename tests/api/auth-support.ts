/** Helpers for the sign-in API tests: JSON calls that keep the session cookie, and the outbox. */
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { Agent } from '../support/agent';

export interface Answer {
	status: number;
	body: any;
	cookies: string[];
	headers: Headers;
}

export async function call(base: string, method: string, path: string, body?: unknown, cookie?: string): Promise<Answer> {
	const headers: Record<string, string> = {};
	if (body !== undefined) headers['content-type'] = 'application/json';
	if (cookie) headers.cookie = cookie;
	const res = await fetch(base + path, {
		method,
		headers,
		body: body === undefined ? undefined : JSON.stringify(body),
		redirect: 'manual'
	});
	const text = await res.text();
	let parsed: any = text;
	try {
		parsed = JSON.parse(text);
	} catch {
		/* not JSON: kept as text */
	}
	return { status: res.status, body: parsed, cookies: res.headers.getSetCookie(), headers: res.headers };
}

export const post = (base: string, path: string, body?: unknown, cookie?: string) => call(base, 'POST', path, body, cookie);
export const get = (base: string, path: string, cookie?: string) => call(base, 'GET', path, undefined, cookie);

/** "brenso_session=..." from an answer's Set-Cookie lines, for the Cookie header of later calls. */
export function sessionCookie(answer: Answer): string | undefined {
	const line = answer.cookies.find((c) => c.startsWith('brenso_session=') && !c.startsWith('brenso_session=;'));
	return line?.split(';')[0];
}

export interface Mail {
	file: string;
	to: string;
	subject: string;
	text: string;
}

export async function outbox(dataDir: string): Promise<Mail[]> {
	const dir = join(dataDir, 'outbox');
	let names: string[];
	try {
		names = (await readdir(dir)).filter((n) => n.endsWith('.eml')).sort();
	} catch {
		return [];
	}
	const mails: Mail[] = [];
	for (const name of names) {
		const raw = await readFile(join(dir, name), 'utf8');
		const [head = '', ...rest] = raw.split('\r\n\r\n');
		const header = (n: string) => new RegExp(`^${n}: (.*)$`, 'mi').exec(head)?.[1] ?? '';
		mails.push({ file: name, to: header('To'), subject: header('Subject'), text: rest.join('\r\n\r\n') });
	}
	return mails;
}

export async function lastMailTo(dataDir: string, to: string): Promise<Mail> {
	const mails = (await outbox(dataDir)).filter((m) => m.to.toLowerCase() === to.toLowerCase());
	const mail = mails.at(-1);
	if (!mail) throw new Error(`no mail to ${to} in the outbox`);
	return mail;
}

export async function lastCode(dataDir: string, to: string): Promise<string> {
	const m = /verification code is (\d{6})\./.exec((await lastMailTo(dataDir, to)).text);
	if (!m?.[1]) throw new Error('no code in the mail');
	return m[1];
}

export async function lastResetToken(dataDir: string, to: string): Promise<string> {
	const m = /\/auth\/reset-password\?token=([0-9a-f]+)/.exec((await lastMailTo(dataDir, to)).text);
	if (!m?.[1]) throw new Error('no reset link in the mail');
	return m[1];
}

export const GOOD_PASSWORD = 'Str0ng!pass';

let counter = 0;
export function freshEmail(tag = 'user'): string {
	counter += 1;
	return `${tag}.${Date.now().toString(36)}.${counter}@example.com`;
}

/** Signs up and verifies an account through the client's calls; returns its session cookie. */
export async function signUpVerified(base: string, dataDir: string, email: string, password = GOOD_PASSWORD): Promise<string> {
	const agent = new Agent(base);
	const up = await agent.auth.signup({ email, password });
	if (!up.ok) throw new Error(`signup failed: ${up.error}`);
	const verified = await agent.auth.verifyEmail(email, await lastCode(dataDir, email));
	if (!verified.ok || !agent.cookie) throw new Error(`verification failed: ${JSON.stringify(agent.last?.body)}`);
	return agent.cookie;
}
