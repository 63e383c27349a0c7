import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { repoRoot, startService, type RunningService } from '../support/service';
import { installStandInHost } from './stand-in-host';

const CHROMIUM_ARGS = [
	'--headless',
	'--no-sandbox',
	'--disable-gpu',
	'--disable-background-networking',
	'--disable-component-update',
	'--disable-sync',
	'--no-first-run'
];
const SCREENSHOTS = join(repoRoot, 'tests/e2e/screenshots');
const DEEP_ROUTE = '/projects/abc/documents/register';

let service: RunningService;
let browser: Browser;

beforeAll(async () => {
	service = await startService();
	browser = await chromium.launch({ executablePath: '/usr/bin/chromium', args: CHROMIUM_ARGS });
	await mkdir(SCREENSHOTS, { recursive: true });
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('client served by the service', () => {
	it('opens a deep route, asks the service for the session and, without one, offers sign-in with the way back', async () => {
		const page = await browser.newPage();
		const pageErrors: string[] = [];
		const requested: string[] = [];
		page.on('pageerror', (error) => pageErrors.push(error.message));
		page.on('request', (request) => requested.push(request.url()));

		await page.goto(`${service.url}${DEEP_ROUTE}?tab=all`);
		await page.waitForURL((url) => url.pathname === '/auth', { timeout: 15_000 });

		// The layout was asked for through the service, answered 401, and the address keeps the way back.
		expect(requested).toContain(`${service.url}/api/layout`);
		expect(new URL(page.url()).searchParams.get('returnTo')).toBe(`${DEEP_ROUTE}?tab=all`);
		expect(pageErrors).toEqual([]);
		await page.getByRole('button').first().waitFor({ timeout: 15_000 });
		await page.screenshot({ path: join(SCREENSHOTS, 'deep-route-light.png') });
		await page.close();
	});

	it('applies a stored dark theme from the entry page, before the client scripts run', async () => {
		const context = await browser.newContext();
		await context.addInitScript(() => localStorage.setItem('theme', 'dark'));
		const page = await context.newPage();

		// With the client's scripts held back, only the entry page's own script can set the class.
		await page.route('**/_app/**', (route) => route.abort());
		await page.goto(`${service.url}${DEEP_ROUTE}`);
		expect(await page.evaluate(() => document.documentElement.className)).toBe('dark');
		expect(await page.evaluate(() => document.documentElement.dataset.theme)).toBe('dark');

		await page.unroute('**/_app/**');
		await page.reload();
		await page.waitForURL((url) => url.pathname === '/auth', { timeout: 15_000 });
		await page.getByRole('button').first().waitFor({ timeout: 15_000 });
		expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
		await page.screenshot({ path: join(SCREENSHOTS, 'deep-route-dark.png') });
		await context.close();
	});

	it('on the desktop sends service requests through the host bridge', async () => {
		const context = await browser.newContext();
		await installStandInHost(context, service.url);
		const page = await context.newPage();
		const consoleLines: string[] = [];
		page.on('console', (message) => consoleLines.push(message.text()));

		await page.goto(`${service.url}${DEEP_ROUTE}`);
		await page.waitForFunction(
			() => ((window as unknown as { __hostLog: { cmd: string }[] }).__hostLog ?? []).some((e) => e.cmd === 'http_send'),
			undefined,
			{ timeout: 15_000 }
		);

		const log = (await page.evaluate(() => (window as unknown as { __hostLog: unknown }).__hostLog)) as {
			cmd: string;
			args: Record<string, unknown>;
		}[];
		// The session's layout is asked for through the host, at the build's service address.
		const opened = log.filter((entry) => entry.cmd === 'http_open').map((entry) => entry.args);
		const layout = opened.find((args) => new URL(args.url as string).pathname === '/api/layout');
		expect(layout).toBeDefined();
		expect(layout!.method).toBe('GET');
		expect(new URL(layout!.url as string).origin).not.toBe(service.url);
		expect(log.some((entry) => entry.cmd === 'http_send')).toBe(true);
		expect(consoleLines).toContain('[hooks.client] Installed __data.json fetch interceptor for native platform');
		expect(consoleLines.some((line) => line.startsWith('[hooks.client] PLATFORM DIAGNOSTICS:'))).toBe(true);
		await context.close();
	});
});
