/**
 * Provider sign-in in the browser and through a stand-in desktop host, against a real OpenID
 * provider on loopback configured as the service's "google" provider.
 */
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service';
import { launchBrowser, statusOf } from './auth-support';
import { installStandInHost } from './stand-in-host';
import { startFakeProvider, type FakeProvider, type ProviderPerson } from './fake-provider';

let service: RunningService;
let provider: FakeProvider;
let browser: Browser;

function person(given: string): ProviderPerson {
	const email = `${given.toLowerCase()}.${Date.now()}@example.com`;
	return { sub: `sub-${email}`, email, email_verified: true, name: `${given} Mason`, given_name: given, family_name: 'Mason' };
}

beforeAll(async () => {
	provider = await startFakeProvider();
	service = await startService({
		extraArgs: ['--google-issuer', provider.issuer, '--google-client-id', provider.clientId],
		env: { BRENSO_GOOGLE_CLIENT_SECRET: provider.clientSecret }
	});
	provider.register(`${service.url}/auth/google/callback`);
	browser = await launchBrowser();
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
	await provider?.close();
});

function storedPreviews(page: Page): Promise<Record<string, { email: string; name: string }>> {
	return page.evaluate(() => JSON.parse(localStorage.getItem('oauth_account_previews') ?? '{}'));
}

/** "/" or where the application sends it. */
const atHome = (url: URL) => url.pathname === '/' || url.pathname === '/dashboard';

/** Whether the browser context holds a working session, asked outside any page. */
async function sessionStatus(page: Page): Promise<number> {
	return (await page.context().request.get(`${service.url}/api/auth/oauth-info`)).status();
}

async function signOut(page: Page): Promise<void> {
	await page.goto(`${service.url}/auth/signout`);
	await page.waitForURL((url) => url.pathname === '/auth');
	expect(await sessionStatus(page)).toBe(401);
	// The provider shares the loopback host: drop its sign-in too, so the next person can sign in.
	await page.context().clearCookies();
}

describe('provider sign-in on the web', () => {
	let context: BrowserContext;
	let page: Page;
	const grace = person('Grace');
	const callbacks: string[] = [];
	const entries: string[] = [];

	beforeAll(async () => {
		context = await browser.newContext();
		page = await context.newPage();
		if (process.env.E2E_DEBUG) {
			page.on('console', (message) => console.log(`[page] ${message.text()}`));
			page.on('framenavigated', (frame) => console.log(`[nav] ${frame.url()}`));
			page.on('pageerror', (error) => console.log(`[pageerror] ${error.message}`));
			page.on('response', async (response) => {
				if (response.url().includes('/api/'))
					console.log(`[api] ${response.request().method()} ${response.url()} ${response.status()} ${await response.text().catch(() => '')}`);
			});
		}
		page.on('request', (request) => {
			const url = new URL(request.url());
			if (url.pathname === '/auth/google/callback') callbacks.push(request.url());
			if (url.pathname === '/auth/google') entries.push(url.search);
		});
	});

	afterAll(() => context?.close());

	it('signs in, lands on returnTo and remembers the account for "Continue as …"', async () => {
		provider.signInAs(grace);
		await page.goto(`${service.url}/auth?returnTo=${encodeURIComponent('/projects/p9?tab=2')}`);
		await page.getByRole('button', { name: 'Continue with Google' }).click();
		await page.waitForURL((url) => url.pathname === '/projects/p9');
		// The layout takes the marker out of the address and stores the linked account.
		await page.waitForFunction(() => (localStorage.getItem('oauth_account_previews') ?? '').includes('google'));
		expect(new URL(page.url()).searchParams.has('fromOAuth')).toBe(false);
		expect(new URL(page.url()).searchParams.get('tab')).toBe('2');
		expect((await storedPreviews(page)).google).toMatchObject({ email: grace.email, name: grace.name });
		expect(entries[0]).toBe(`?returnTo=${encodeURIComponent('/projects/p9?tab=2')}`);
		expect(await sessionStatus(page)).toBe(200);
	});

	it('refuses a replayed authorization code', async () => {
		const used = callbacks.at(-1)!;
		await signOut(page);
		const answer = await page.goto(used);
		expect(answer?.status()).toBeGreaterThanOrEqual(400);
		expect(await sessionStatus(page)).toBe(401);
	});

	it('offers the remembered account, passing its address as a hint', async () => {
		await page.goto(`${service.url}/auth`);
		const remembered = page.getByRole('button', { name: new RegExp(`Continue as ${grace.name}`) });
		await remembered.waitFor();
		expect(await remembered.textContent()).toContain(grace.email);
		await page.getByRole('button', { name: 'Continue with Microsoft' }).waitFor();
		provider.signInAs(grace);
		await remembered.click();
		await page.waitForURL(atHome);
		expect(new URLSearchParams(entries.at(-1)).get('loginHint')).toBe(grace.email);
	});

	it('"Use another account" forgets only that account and starts without a hint', async () => {
		await signOut(page);
		await page.evaluate(() => {
			const previews = JSON.parse(localStorage.getItem('oauth_account_previews') ?? '{}');
			previews.microsoft = { provider: 'microsoft', email: 'm@example.com', name: 'M', lastUsed: 1 };
			localStorage.setItem('oauth_account_previews', JSON.stringify(previews));
		});
		await page.goto(`${service.url}/auth`);
		const other = person('Otto');
		provider.signInAs(other);
		await page.getByRole('button', { name: 'Use another account' }).first().click();
		await page.waitForURL(atHome);
		expect(new URLSearchParams(entries.at(-1)).has('loginHint')).toBe(false);
		await page.waitForFunction((email) => (localStorage.getItem('oauth_account_previews') ?? '').includes(email), other.email);
		const previews = await storedPreviews(page);
		expect(previews.google?.email).toBe(other.email);
		expect(previews.microsoft?.email).toBe('m@example.com');
	});

	it('refuses a callback whose state was changed', async () => {
		await signOut(page);
		provider.signInAs(grace);
		// The provider sends the browser back with a redirect, which page routes do not see; the
		// browser's own request interception rewrites the state on the way to the service.
		const cdp = await context.newCDPSession(page);
		await cdp.send('Fetch.enable', { patterns: [{ urlPattern: '*/auth/google/callback*', requestStage: 'Request' }] });
		cdp.on('Fetch.requestPaused', (event: { requestId: string; request: { url: string } }) => {
			const forged = new URL(event.request.url);
			forged.searchParams.set('state', 'forged-state');
			void cdp.send('Fetch.continueRequest', { requestId: event.requestId, url: forged.href });
		});
		await page.goto(`${service.url}/auth`);
		const responses: number[] = [];
		page.on('response', (response) => {
			if (new URL(response.url()).pathname === '/auth/google/callback') responses.push(response.status());
		});
		await page
			.getByRole('button', { name: /Continue as|Continue with Google/ })
			.first()
			.click();
		await page.waitForURL((url) => url.pathname === '/auth/google/callback');
		await page.waitForLoadState();
		expect(responses[0]).toBeGreaterThanOrEqual(400);
		expect(await sessionStatus(page)).toBe(401);
		await cdp.detach();
	});
});

describe('provider sign-in on the desktop', () => {
	it('opens the entry in the system browser and finishes through the brenso:// link', async () => {
		const desktop = await browser.newContext();
		await installStandInHost(desktop, service.url);
		const app = await desktop.newPage();
		const logs: string[] = [];
		app.on('console', (message) => logs.push(message.text()));
		await app.goto(`${service.url}/auth?returnTo=${encodeURIComponent('/projects/desk')}`);
		await app.getByRole('button', { name: 'Continue with Google' }).click();
		await app.getByRole('button', { name: 'Redirecting...' }).waitFor();
		const opened = (await app.evaluate(() => (window as unknown as { __openedBySystemBrowser: string[] }).__openedBySystemBrowser)) as string[];
		expect(opened).toHaveLength(1);
		const entry = new URL(opened[0]!);
		expect(entry.pathname).toBe('/auth/google');
		expect(Object.fromEntries(entry.searchParams)).toEqual({ returnTo: '/projects/desk', native: '1', platform: 'desktop' });

		// The system browser: the build's service origin is replaced by the test service's.
		const system = await browser.newContext();
		const browserPage = await system.newPage();
		const hank = person('Hank');
		provider.signInAs(hank);
		await browserPage.goto(`${service.url}${entry.pathname}${entry.search}`);
		await browserPage.waitForURL((url) => url.pathname === '/auth/native-callback');
		const link = browserPage.getByRole('link', { name: 'Open Brenso App' });
		await link.waitFor({ timeout: 5_000 });
		const deepLink = (await link.getAttribute('href'))!;
		expect(deepLink).toMatch(/^brenso:\/\/oauth-callback\?token=[^&]+&returnTo=%2Fprojects%2Fdesk$/);
		expect(await statusOf(browserPage, '/api/auth/oauth-info')).toBe(401);
		await system.close();

		// A second launch hands the link over; the client exchanges it and loads returnTo.
		await app.evaluate(
			(url) => (window as unknown as { __BRENSO__: { __emit(e: string, p: unknown): void } }).__BRENSO__.__emit('deep-link-received', url),
			deepLink
		);
		await app.waitForURL((url) => url.pathname === '/projects/desk');
		expect(logs).toContain('Desktop OAuth token exchange successful');
		expect(await statusOf(app, '/api/auth/oauth-info')).toBe(200);
		await app.waitForFunction(() => (localStorage.getItem('oauth_account_previews') ?? '').includes('google'));

		// The same link again is not exchanged a second time.
		await app.evaluate(
			(url) => (window as unknown as { __BRENSO__: { __emit(e: string, p: unknown): void } }).__BRENSO__.__emit('deep-link-received', url),
			deepLink
		);
		await new Promise((resolve) => setTimeout(resolve, 500));
		expect(new URL(app.url()).pathname).toBe('/projects/desk');
		await desktop.close();
	});
});
