import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { repoRoot, startService, type RunningService } from '../support/service';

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
	it('renders a deep route and shows the health answer fetched through the service', async () => {
		const health = (await (await fetch(`${service.url}/api/health`)).json()) as { version: string };
		const page = await browser.newPage();
		const pageErrors: string[] = [];
		const requested: string[] = [];
		page.on('pageerror', (error) => pageErrors.push(error.message));
		page.on('request', (request) => requested.push(request.url()));

		await page.goto(`${service.url}${DEEP_ROUTE}`);
		const status = page.getByTestId('service-status');
		await status.and(page.locator('[data-state="running"]')).waitFor({ timeout: 15_000 });

		expect(await page.getByRole('heading', { level: 1 }).textContent()).toBe('Brenso');
		expect((await status.textContent())?.trim()).toBe(`Service is running — version ${health.version}`);
		expect(await page.title()).toBe('Brenso');
		expect(new URL(page.url()).pathname).toBe(DEEP_ROUTE);
		expect(requested).toContain(`${service.url}/api/health`);
		expect(pageErrors).toEqual([]);

		await page.screenshot({ path: join(SCREENSHOTS, 'health-light.png') });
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
		await page.locator('[data-testid="service-status"][data-state="running"]').waitFor({ timeout: 15_000 });
		expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
		await page.screenshot({ path: join(SCREENSHOTS, 'health-dark.png') });
		await context.close();
	});
});
