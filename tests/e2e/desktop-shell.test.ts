/**
 * The desktop title bar, tab strip, shortcuts and update dialog in Chromium, with the desktop
 * host's page bridge stood in for (the real host runs them in tests/desktop): tabs from the
 * keyboard, the "+" button and link gestures, zoom from menu and keys, the window buttons, the
 * context-menu rule, and the update dialog from offer to "Restart Now".
 */
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { APIResponse, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';
import { installStandInHost } from './stand-in-host';

const PASSWORD = 'Sturdy-Beam7';
const USER = 'dana.desk@example.com';

let service: RunningService;
let browser: Browser;
let desktop: BrowserContext;
const ids = { organisationId: '', projectId: '' };

async function json<T>(answer: APIResponse): Promise<T> {
	expect(answer.status(), await answer.text()).toBe(200);
	return (await answer.json()) as T;
}

type Logged = { cmd: string; args: Record<string, unknown> };
const hostLog = (page: Page) => page.evaluate(() => (window as unknown as { __hostLog: Logged[] }).__hostLog.map((entry) => ({ ...entry })));
const commandsCalled = async (page: Page, cmd: string) => (await hostLog(page)).filter((entry) => entry.cmd === cmd).map((entry) => entry.args);
const tabTitles = (page: Page) =>
	page
		.getByTestId('tab-strip')
		.getByRole('tab')
		.evaluateAll((tabs) => tabs.map((tab) => tab.getAttribute('title')));
const activeTab = (page: Page) => page.getByTestId('tab-strip').getByRole('tab', { selected: true }).getAttribute('title');

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
	desktop = await browser.newContext({ viewport: { width: 1280, height: 800 }, colorScheme: 'light' });
	await installStandInHost(desktop, service.url);
	await desktop.addInitScript(() => {
		let fullscreen = false;
		const bridge = () => (window as unknown as { __BRENSO__: { __emit(event: string, payload: unknown): void } }).__BRENSO__;
		Object.assign(window, {
			__standInAnswers: {
				window_is_maximized: false,
				window_is_fullscreen: () => fullscreen,
				window_set_fullscreen: (args: { fullscreen: boolean }) => ((fullscreen = args.fullscreen), null),
				app_name: 'Brenso',
				app_version: '0.2.2',
				updater_check: { version: '0.3.0', currentVersion: '0.2.2', date: '2026-12-01T00:00:00Z', body: 'Faster registers.\nA title bar.' },
				updater_download_and_install: async () => {
					bridge().__emit('updater-download', { event: 'Started', data: { contentLength: 1000 } });
					await new Promise((resolve) => setTimeout(resolve, 300));
					bridge().__emit('updater-download', { event: 'Progress', data: { chunkLength: 400 } });
					await new Promise((resolve) => setTimeout(resolve, 1500));
					bridge().__emit('updater-download', { event: 'Progress', data: { chunkLength: 600 } });
					bridge().__emit('updater-download', { event: 'Finished', data: {} });
					return null;
				}
			}
		});
	});
	const request = desktop.request;
	expect((await request.post(`${service.url}/api/auth/signup`, { data: { email: USER, password: PASSWORD } })).status()).toBe(200);
	const code = verificationCode(await newestMail(service.dataDir, USER, /verification code is/));
	expect((await request.post(`${service.url}/api/auth/verify-email`, { data: { email: USER, token: code } })).status()).toBe(200);
	await json(await request.post(`${service.url}/api/onboarding/profile`, { data: { firstName: 'Dana', lastName: 'Desk', complete: true } }));
	const organisation = await json<{ data: { id: string } }>(
		await request.post(`${service.url}/api/organisations`, {
			data: { name: 'Slipway Builders', description: '', businessNumber: '', accountType: 'host' }
		})
	);
	ids.organisationId = organisation.data.id;
	ids.projectId = (
		await json<{ projectId: string }>(
			await request.post(`${service.url}/api/add-project`, { data: { name: 'Dry Dock', organisationId: ids.organisationId } })
		)
	).projectId;
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('desktop title bar', () => {
	it('keeps tabs for the keyboard, the "+" button and link gestures, and follows navigation', async () => {
		const page = await desktop.newPage();
		const errors: string[] = [];
		page.on('pageerror', (error) => errors.push(error.message));
		const dashboard = `/${ids.organisationId}/${ids.projectId}/dashboard`;
		await page.goto(`${service.url}${dashboard}`);
		await page.getByTestId('title-bar').waitFor();
		await page.getByTestId('header-bar').waitFor();
		expect(await tabTitles(page)).toEqual(['Dashboard']);

		// Ctrl+click on an in-client link opens a background tab named after the link; a link to
		// another origin is left to behave normally.
		await page.evaluate((people) => {
			const links = document.createElement('p');
			links.innerHTML = `<a href="${people}" id="people"> Site people </a> <a href="https://brenso.example/help" id="away">Help</a>`;
			document.querySelector('main')!.prepend(links);
		}, `/${ids.organisationId}/${ids.projectId}/directory/people`);
		await page.evaluate(() =>
			document.getElementById('away')!.addEventListener('click', (event) => {
				(window as unknown as { __awayDefaultPrevented: boolean }).__awayDefaultPrevented = event.defaultPrevented;
				event.preventDefault();
			})
		);
		await page.locator('#away').click({ modifiers: ['Control'] });
		expect(await page.evaluate(() => (window as unknown as { __awayDefaultPrevented: boolean }).__awayDefaultPrevented)).toBe(false);
		await page.locator('#people').click({ modifiers: ['Control'] });
		await expect.poll(() => tabTitles(page)).toEqual(['Dashboard', 'Site people']);
		expect(new URL(page.url()).pathname).toBe(dashboard);

		// Ctrl+T opens /dashboard in a new active tab; following names it after the page.
		await page.keyboard.press('Control+t');
		await page.waitForURL('**/dashboard');
		await expect.poll(() => tabTitles(page)).toHaveLength(3);
		expect(await activeTab(page)).toBe('Dashboard');

		// Switching goes to the tab's address; Ctrl+W closes the active tab and activates its neighbour.
		await page.getByTestId('tab-strip').getByRole('tab', { name: 'Site people' }).click();
		await page.waitForURL(`**/${ids.organisationId}/${ids.projectId}/directory/people`);
		await page.keyboard.press('Control+w');
		await expect.poll(() => tabTitles(page)).toHaveLength(2);
		await page.getByTestId('title-bar').screenshot({ path: join(SCREENSHOTS, 'desktop-title-bar.png') });

		// The stored set survives a reload and reopens the active tab.
		const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('brenso-desktop-tabs') ?? '{}'));
		expect(stored.tabs).toHaveLength(2);
		await page.reload();
		await expect.poll(() => tabTitles(page)).toHaveLength(2);

		// "+" adds a tab; closing the only tab hides the window instead.
		await page.getByRole('button', { name: 'New tab' }).click();
		await expect.poll(() => tabTitles(page)).toHaveLength(3);
		for (let i = 0; i < 3; i++) await page.keyboard.press('Control+w');
		await expect.poll(() => commandsCalled(page, 'window_hide')).toHaveLength(1);
		expect(await tabTitles(page)).toHaveLength(1);
		expect(errors).toEqual([]);
		await page.close();
	});

	it('zooms from the menu and the keys alike, drives the window, and keeps the context menu only on text fields', async () => {
		const page = await desktop.newPage();
		await page.goto(`${service.url}/${ids.organisationId}/${ids.projectId}/dashboard`);
		const bar = page.getByTestId('title-bar');
		await bar.getByRole('button', { name: 'View' }).click();
		await page.getByRole('menuitem', { name: /Zoom In/ }).click();
		await page.keyboard.press('Control+=');
		await page.keyboard.press('Control+-');
		await page.keyboard.press('Control+0');
		expect((await commandsCalled(page, 'webview_set_zoom')).map((args) => args.factor)).toEqual([1.1, 1.2, 1.1, 1]);

		await page.keyboard.press('F11');
		await expect.poll(() => commandsCalled(page, 'window_set_fullscreen')).toEqual([{ fullscreen: true }]);
		await bar.getByRole('button', { name: 'Maximise' }).click();
		await page.evaluate(() =>
			(window as unknown as { __BRENSO__: { __emit(event: string, payload: unknown): void } }).__BRENSO__.__emit('window-resized', {
				width: 1920,
				height: 1080,
				maximized: true
			})
		);
		await bar.getByRole('button', { name: 'Restore' }).waitFor();
		await bar.getByRole('button', { name: 'Close', exact: true }).click();
		await bar.getByRole('button', { name: 'File' }).click();
		await page.getByRole('menuitem', { name: /New Window/ }).click();
		await bar.getByRole('button', { name: 'Help' }).click();
		await page.getByRole('menuitem', { name: 'About Brenso' }).click();
		await page.locator('[data-sonner-toast]').filter({ hasText: 'Brenso v0.2.2' }).waitFor();
		const log = (await hostLog(page)).map((entry) => entry.cmd);
		expect(log).toEqual(expect.arrayContaining(['window_toggle_maximize', 'window_hide', 'webview_window_create']));
		const [created] = await commandsCalled(page, 'webview_window_create');
		expect(created).toMatchObject({ url: '/', width: 1200, height: 800, decorations: false, shadow: true });
		expect(String(created!.label)).toMatch(/^window-1-\d+$/);

		// Help > Keyboard Shortcuts sends Ctrl+K, which opens the search.
		await bar.getByRole('button', { name: 'Help' }).click();
		await page.getByRole('menuitem', { name: /Keyboard Shortcuts/ }).click();
		await page.getByTestId('search-dialog').waitFor();

		const contextMenuKept = (selector: string) =>
			page
				.locator(selector)
				.first()
				.evaluate((element) => element.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
		expect(await contextMenuKept('[data-testid="search-dialog"] input')).toBe(true);
		expect(await contextMenuKept('main')).toBe(false);
		await page.close();
	});

	it('offers the update ten seconds after start and walks it to "Restart Now"', async () => {
		const page = await desktop.newPage();
		await page.goto(`${service.url}/${ids.organisationId}/${ids.projectId}/dashboard`);
		const dialog = page.getByRole('dialog');
		await dialog.getByText('Update Available').waitFor({ timeout: 20_000 });
		await dialog.getByText('v0.3.0').waitFor();
		await dialog.getByText('(current: v0.2.2)').waitFor();
		await dialog.screenshot({ path: join(SCREENSHOTS, 'desktop-update-available.png') });
		await dialog.getByRole('button', { name: 'Update & Restart' }).click();
		await dialog.getByText('Downloading update... 40%').waitFor();
		await dialog.getByText('Please wait...').waitFor();
		await dialog.screenshot({ path: join(SCREENSHOTS, 'desktop-update-downloading.png') });
		await dialog.getByText('Update Ready').waitFor();
		await dialog.getByRole('button', { name: 'Restart Now' }).click();
		await expect.poll(() => commandsCalled(page, 'process_restart')).toHaveLength(1);
		expect(await commandsCalled(page, 'updater_check')).toHaveLength(1);
		await page.close();
	});
});
