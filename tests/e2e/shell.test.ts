/**
 * The application shell end to end: first run (sign-up, onboarding, a host organisation that asks
 * for tool defaults, a project), the sidebar per permission and organisation type, the expired-session
 * round trip, switching the active organisation, and the theme.
 */
import { execFile } from 'node:child_process';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { APIRequestContext, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serviceBinary, startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';

const run = promisify(execFile);
const PASSWORD = 'Sturdy-Beam7';
const OWNER = 'olive.owner@example.com';
const GUEST = 'gus.guest@example.com';
const PROJECT_MODULES = ['Directory', 'Mail', 'AI Chat', 'Documents', 'Procurement', 'Contracts'];

let service: RunningService;
let browser: Browser;
let owner: BrowserContext;
let ownerPage: Page;
const created = { organisationId: '', projectId: '' };

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

function watch(page: Page): string[] {
	const errors: string[] = [];
	page.on('pageerror', (error) => errors.push(error.message));
	if (process.env.E2E_DEBUG) {
		page.on('console', (message) => console.log(`[page] ${message.text()}`));
		page.on('response', async (response) => {
			if (response.url().includes('/api/')) console.log(`[api] ${response.request().method()} ${response.url()} ${response.status()}`);
		});
	}
	return errors;
}

/** Signs up through the service's calls and the mailed code; the context holds the session after. */
async function signUpByApi(request: APIRequestContext, email: string): Promise<void> {
	expect((await request.post(`${service.url}/api/auth/signup`, { data: { email, password: PASSWORD } })).status()).toBe(200);
	const code = verificationCode(await newestMail(service.dataDir, email, /verification code is/));
	expect((await request.post(`${service.url}/api/auth/verify-email`, { data: { email, token: code } })).status()).toBe(200);
}

async function sidebarGroups(page: Page): Promise<Record<string, string[]>> {
	const sidebar = page.getByTestId('sidebar');
	await sidebar.locator('nav section').first().waitFor();
	return sidebar
		.locator('nav section')
		.evaluateAll((sections) =>
			Object.fromEntries(
				sections.map((section) => [
					section.getAttribute('aria-label') ?? '',
					Array.from(section.querySelectorAll(':scope > ul > li > :is(a, button)')).map((item) => item.textContent?.trim() ?? '')
				])
			)
		);
}

describe('first run', () => {
	it('signs up, passes onboarding, creates a host organisation (asking for defaults) and a project, and sees its modules', async () => {
		owner = await browser.newContext({ viewport: { width: 1280, height: 820 }, colorScheme: 'light' });
		ownerPage = await owner.newPage();
		const errors = watch(ownerPage);
		const page = ownerPage;
		const sent: { url: string; body: unknown }[] = [];
		page.on('request', (request) => {
			if (request.method() !== 'GET' && request.url().includes('/api/')) sent.push({ url: request.url(), body: request.postDataJSON?.() ?? null });
		});

		// A protected page without a session leads to sign-in, which comes back after verification.
		await page.goto(`${service.url}/dashboard`);
		await page.waitForURL((url) => url.pathname === '/auth');
		expect(new URL(page.url()).searchParams.get('returnTo')).toBe('/dashboard');
		await page.getByRole('button', { name: 'Sign up' }).click();
		await page.getByLabel('Email', { exact: true }).fill(OWNER);
		await page.locator('#password').fill(PASSWORD);
		await page.getByRole('button', { name: 'Sign up', exact: true }).last().click();
		await page.waitForURL((url) => url.pathname === '/auth/verify-email');
		const code = verificationCode(await newestMail(service.dataDir, OWNER, /verification code is/));
		await page.locator('#verification-code').pressSequentially(code);

		// A new account has no name yet: the dashboard sends it through onboarding first.
		await page.waitForURL((url) => url.pathname === '/onboarding');
		await page.getByText('User creation | Step 1 of 4').waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'shell-onboarding-light.png') });
		await page.getByRole('button', { name: 'Continue' }).click();
		await page.getByText('Must be at least 2 characters').first().waitFor();
		await page.getByLabel('First Name *').fill('Olive');
		await page.getByLabel('Last Name *').fill('Owner');
		await page.getByLabel('Last Name *').press('Enter');
		await page.getByRole('heading', { name: "Let's get to know you better" }).waitFor();
		await page.getByLabel('Job Title').fill('Project Manager');
		await page.getByRole('button', { name: 'Continue' }).click();
		await page.getByRole('heading', { name: 'Join an Organisation' }).or(page.getByText('Join an Organisation')).first().waitFor();
		expect(await page.getByRole('button', { name: 'Continue' }).isDisabled()).toBe(true);
		await page.getByRole('link', { name: 'Create one here' }).click();

		// The organisation wizard, embedded: no sidebar frame.
		await page.waitForURL((url) => url.pathname === '/add-org');
		expect(new URL(page.url()).searchParams.get('inline')).toBe('true');
		await page.getByText('Create Organisation | Step 1 of 5').waitFor();
		expect(await page.getByTestId('sidebar').count()).toBe(0);
		await page.getByLabel('Organisation Name').fill('H');
		await page.getByText('Organisation name must be at least 2 characters.').waitFor();
		await page.getByLabel('Organisation Name').fill('Harbour Build Co');
		await page.getByLabel('Business Number (optional)').fill('12 345-678.9');
		await page.getByText('Host', { exact: true }).click();
		await page.screenshot({ path: join(SCREENSHOTS, 'shell-add-org-light.png') });
		await page.getByRole('button', { name: 'Create Organisation' }).click();
		await page.getByRole('heading', { name: 'Confirm New Organisation' }).waitFor();
		await page.getByRole('button', { name: 'Continue' }).click();
		await page.getByRole('heading', { name: 'Details' }).waitFor();
		await page.getByLabel('Mail Reference Prefix').fill('hb');
		await page.getByText('Short prefix for mail references (e.g. HB-RFI-001)').waitFor();
		await page.getByRole('button', { name: 'Continue' }).click();
		await page.getByRole('heading', { name: 'Tool Setup' }).waitFor();
		expect(await page.getByRole('button', { name: 'Continue' }).isDisabled()).toBe(true);

		// A host skips the profile on the way; it stays reachable from the step list. A logo wider
		// than 400 px is cropped square and uploaded at 400 px.
		await page.getByRole('button', { name: /Profile\s*Logo and office/ }).click();
		await page.getByRole('heading', { name: 'Organisation Profile' }).waitFor();
		const wideImage = await page.evaluate(() => {
			const canvas = document.createElement('canvas');
			canvas.width = 1000;
			canvas.height = 600;
			const context = canvas.getContext('2d')!;
			context.fillStyle = '#1d4ed8';
			context.fillRect(0, 0, 1000, 600);
			context.fillStyle = '#f59e0b';
			context.fillRect(350, 150, 300, 300);
			return canvas.toDataURL('image/png').split(',')[1]!;
		});
		await page.locator('input[type="file"]').setInputFiles({ name: 'wide.png', mimeType: 'image/png', buffer: Buffer.from(wideImage, 'base64') });
		await page.getByRole('dialog').getByRole('button', { name: 'Save' }).click();
		await page.getByText('Logo uploaded').waitFor();
		const logo = page.locator('button[aria-label="Click to upload a logo"] img');
		await logo.waitFor();
		await page.waitForFunction((img) => (img as HTMLImageElement).complete && (img as HTMLImageElement).naturalWidth > 0, await logo.elementHandle());
		expect(await logo.evaluate((img: HTMLImageElement) => [img.naturalWidth, img.naturalHeight])).toEqual([400, 400]);
		expect(await logo.getAttribute('src')).toMatch(/^\/api\/organisations\/image\/.+\?t=\d+$/);
		await page.getByLabel('Street address').fill('1 Harbour Street');
		await page.getByLabel('City').fill('Sydney');
		await page.getByLabel('Country').fill('Australia');
		await page.screenshot({ path: join(SCREENSHOTS, 'shell-add-org-profile-light.png') });
		await page.getByRole('button', { name: 'Continue' }).click();
		await page.getByRole('heading', { name: 'Tool Setup' }).waitFor();
		expect(sent.find((entry) => entry.url.endsWith('/settings/address'))?.body).toEqual({
			name: 'Main Office',
			streetAddress1: '1 Harbour Street',
			city: 'Sydney',
			country: 'Australia'
		});

		// The defaults make the permission templates: organisation ones, and project ones for a host.
		await page.getByRole('button', { name: /Create with Defaults/ }).click();
		const defaultsAnswer = page.waitForResponse((response) => response.url().endsWith('/api/tool-defaults'));
		await page.getByRole('button', { name: 'Continue' }).click();
		expect(await (await defaultsAnswer).json()).toEqual({
			success: true,
			message: 'Tool defaults created successfully',
			created: ['Permission templates', 'Document settings', 'Contract settings', 'Mail settings']
		});
		await page.getByText('Tool defaults created successfully').waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'shell-add-org-defaults-light.png') });
		const defaultsFor = sent.find((entry) => entry.url.endsWith('/api/tool-defaults'))?.body as { organisationId: string };
		const templates = (await (await page.request.get(`${service.url}/api/organisation/${defaultsFor.organisationId}/permissions`)).json()) as {
			templates: { name: string }[];
			projectTemplates: { name: string }[];
		};
		expect(templates.templates.map((t) => t.name).sort()).toEqual(['Administrator', 'Member', 'Organisation Owner']);
		expect(templates.projectTemplates.map((t) => t.name).sort()).toEqual([
			'Consultant',
			'Project Manager',
			'Project Owner',
			'Site Supervisor',
			'Subcontractor',
			'Viewer'
		]);
		await page.getByRole('heading', { name: 'Organisation Created!' }).waitFor();
		await page.getByText('Your Host organisation is ready. Start creating projects and inviting team members.').waitFor();

		const search = sent.find((entry) => entry.url.endsWith('/api/organisations'));
		expect(search?.body).toEqual({
			name: 'Harbour Build Co',
			description: '',
			businessNumber: '123456789',
			accountType: 'host',
			mailPrefix: 'HB'
		});
		expect(sent.find((entry) => entry.url.endsWith('/api/tool-defaults'))?.body).toEqual({ organisationId: expect.any(String) });

		await page.getByRole('button', { name: 'Continue' }).click();
		await page.waitForURL((url) => url.pathname === '/onboarding' && url.searchParams.get('step') === 'organisation');
		await page.getByText("You're part of Harbour Build Co. You can continue to the next step.").waitFor();
		await page.getByRole('button', { name: 'Continue' }).click();
		await page.getByRole('heading', { name: 'Welcome, Olive' }).waitFor();
		await page.getByRole('button', { name: 'Go to Dashboard' }).click();
		await page.waitForURL((url) => url.pathname === '/dashboard');

		// The switcher offers "Add project" for a host organisation.
		await page.getByTestId('project-switcher').click();
		await page.getByRole('option', { name: 'Add project' }).click();
		await page.waitForURL((url) => url.pathname === '/add-project');
		await page.getByLabel('Project Name').fill('Pineville Apartments');
		await page.getByRole('button', { name: 'Create Project' }).click();
		await page.getByRole('heading', { name: 'Project Details' }).waitFor();
		await page.getByLabel('Project Code').fill('PRJ-001');
		await page.getByLabel('End Date').fill('2020-01-01');
		await page.getByLabel('Start Date').fill('2020-02-01');
		await page.getByText('The end date may not be before the start date.').waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'shell-add-project-light.png') });
		await page.getByLabel('End Date').fill('');
		await page.getByRole('button', { name: 'Continue' }).click();
		await page.getByRole('heading', { name: 'Tool Setup' }).waitFor();
		await page.getByRole('button', { name: 'Skip', exact: true }).click();
		await page.getByRole('button', { name: 'Continue' }).click();
		await page.waitForURL((url) => /^\/[^/]+\/[^/]+\/dashboard$/.test(url.pathname));
		[, created.organisationId, created.projectId] = new URL(page.url()).pathname.split('/') as [string, string, string];

		expect(await sidebarGroups(page)).toEqual({
			Dashboard: ['Project Dashboard'],
			'Project Tools': PROJECT_MODULES,
			'Project Settings': ['Settings', 'Tools', 'Permissions']
		});
		expect((await page.getByTestId('project-switcher').textContent())?.trim()).toBe('Pineville Apartments');
		await page.screenshot({ path: join(SCREENSHOTS, 'shell-project-light.png') });
		expect(errors).toEqual([]);
	});

	it('keeps a chosen dark theme across a reload', async () => {
		const page = ownerPage;
		await page.getByTestId('user-menu-trigger').click();
		await page.getByRole('menuitem', { name: 'Theme' }).click();
		await page.getByRole('menuitemradio', { name: 'Dark' }).click();
		expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(true);
		await page.keyboard.press('Escape');
		await page.keyboard.press('Escape');
		await page.reload();
		await page.getByTestId('sidebar').waitFor();
		expect(await page.evaluate(() => [document.documentElement.classList.contains('dark'), localStorage.getItem('theme')])).toEqual([true, 'dark']);
		await page.getByTestId('user-menu-trigger').click();
		await page.getByRole('menuitem', { name: 'Theme' }).click();
		expect(await page.getByRole('menuitemradio', { name: 'Dark' }).getAttribute('aria-checked')).toBe('true');
		await page.screenshot({ path: join(SCREENSHOTS, 'shell-user-menu-dark.png') });
		await page.keyboard.press('Escape');
		await page.keyboard.press('Escape');
		await page.screenshot({ path: join(SCREENSHOTS, 'shell-project-dark.png') });
		await page.evaluate(() => localStorage.removeItem('theme'));
	});
});

describe('sidebar', () => {
	it('collapses to icons across a reload through its cookie, and becomes a sheet on a narrow window', async () => {
		const page = ownerPage;
		await page.goto(`${service.url}/${created.organisationId}/${created.projectId}/dashboard`);
		const sidebar = page.getByTestId('sidebar');
		await sidebar.waitFor();
		expect(await sidebar.evaluate((element) => element.getBoundingClientRect().width)).toBe(256);
		await page.getByRole('button', { name: 'Toggle Sidebar' }).last().click();
		await page.reload();
		await sidebar.waitFor();
		await page.waitForFunction(() => document.querySelector('[data-testid="sidebar"]')!.getBoundingClientRect().width === 48);
		expect((await owner.cookies()).find((cookie) => cookie.name === 'sidebar:state')).toMatchObject({ value: 'false', path: '/' });
		await page.getByRole('link', { name: 'Project Dashboard' }).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'shell-collapsed-light.png') });
		await page.getByRole('button', { name: 'Toggle Sidebar' }).last().click();

		await page.setViewportSize({ width: 600, height: 820 });
		await page.waitForFunction(() => !document.querySelector('[data-testid="sidebar"]'));
		await page.getByRole('button', { name: 'Toggle Sidebar' }).click();
		const sheet = page.getByRole('dialog');
		await sheet.getByRole('button', { name: 'Mail' }).click();
		await page.screenshot({ path: join(SCREENSHOTS, 'shell-sheet-light.png') });
		expect(await sheet.evaluate((element) => element.getBoundingClientRect().width)).toBe(288);
		await sheet.getByRole('link', { name: 'Drafts' }).click();
		await page.waitForURL((url) => url.pathname.endsWith('/mail/drafts'));
		await sheet.waitFor({ state: 'detached' });
		await page.setViewportSize({ width: 1280, height: 820 });
	});
});

describe('guest organisation member', () => {
	it('sees the project without Procurement and without the project settings group', async () => {
		const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
		await signUpByApi(context.request, GUEST);
		const answer = await context.request.post(`${service.url}/api/organisations`, {
			data: { name: 'Gus Glazing', description: '', businessNumber: '', accountType: 'guest' }
		});
		expect(answer.status()).toBe(200);
		const guestOrganisationId = ((await answer.json()) as { data: { id: string } }).data.id;
		await run(serviceBinary(), [
			'admin',
			'add-project-member',
			'--email',
			GUEST,
			'--project',
			created.projectId,
			'--organisation',
			guestOrganisationId,
			'--template',
			'Project Owner',
			'--data-dir',
			service.dataDir
		]);

		const page = await context.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${guestOrganisationId}/${created.projectId}`);
		await page.waitForURL((url) => url.pathname.endsWith('/dashboard'));
		const groups = await sidebarGroups(page);
		// Full rights in the project, yet procurement belongs to the hosting organisation only.
		expect(groups['Project Tools']).toEqual(PROJECT_MODULES.filter((title) => title !== 'Procurement'));
		expect(groups['Project Settings']).toBeUndefined();
		// The host organisation's project page is not theirs to open.
		await page.goto(`${service.url}/${created.organisationId}/dashboard`);
		await page.getByTestId('error-status').waitFor();
		expect(await page.getByTestId('sidebar').count()).toBe(0);
		expect(errors).toEqual([]);
		await context.close();
	});
});

describe('joining an organisation', () => {
	it('applies from onboarding, lists the application as pending and revokes it', async () => {
		const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
		await signUpByApi(context.request, 'jo.joiner@example.com');
		const page = await context.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/onboarding?step=organisation`);
		await page.getByText('User creation | Step 3 of 4').waitFor();
		await page.getByRole('button', { name: /Join an Organisation/ }).click();
		const dialog = page.getByRole('dialog');
		await dialog.getByText('Click Search to find Organisations matching your query.').waitFor();
		expect(await dialog.getByRole('button', { name: 'Search', exact: true }).isDisabled()).toBe(true);
		await dialog.getByLabel('Organisation Name').fill('Harbour');
		await dialog.getByLabel('Organisation Name').press('Enter');
		await dialog.getByText('Search Results (1)').waitFor();
		await dialog.getByText('Business Number: 123456789').waitFor();
		await dialog.getByRole('button', { name: 'Request to Join' }).click();
		await dialog.getByLabel('Message (Optional)').fill('We glaze the towers on this site.');
		await dialog.getByRole('button', { name: 'Send Request' }).click();
		await page.getByText('Join request sent to Harbour Build Co. Awaiting approval from organisation admins.').waitFor();
		await dialog.getByText('Your Applications (1)').waitFor();
		const application = dialog.getByTestId('join-application');
		await application.getByText('Pending', { exact: true }).waitFor();
		await application.getByText('We glaze the towers on this site.').waitFor();

		await application.getByRole('button', { name: 'Revoke Application' }).click();
		const confirm = page.getByRole('dialog', { name: /revoke your application to join Harbour Build Co/ });
		await confirm.getByRole('button', { name: 'Revoke Application' }).click();
		await application.getByText('Revoked', { exact: true }).waitFor();
		expect(await application.getByRole('button', { name: 'Revoke Application' }).count()).toBe(0);
		expect(errors).toEqual([]);
		await context.close();
	});
});

describe('sessions and organisations', () => {
	it('sends an expired session to sign-in with the path and query, and comes back after signing in', async () => {
		const page = ownerPage;
		const target = `/${created.organisationId}/${created.projectId}/mail/inbox?folder=drafts&q=site visit`;
		await owner.clearCookies();
		await page.goto(`${service.url}${target}`);
		await page.waitForURL((url) => url.pathname === '/auth');
		const expected = `/${created.organisationId}/${created.projectId}/mail/inbox?folder=drafts&q=site%20visit`;
		expect(new URL(page.url()).search).toBe(`?returnTo=${encodeURIComponent(expected)}`);
		await page.getByLabel('Email', { exact: true }).fill(OWNER);
		await page.locator('#password').fill(PASSWORD);
		await page.getByRole('button', { name: 'Log in', exact: true }).click();
		await page.waitForURL((url) => url.pathname + url.search === expected);
		await page.getByTestId('sidebar').waitFor();
		await page.getByRole('heading', { name: 'Mail Inbox', exact: true }).waitFor();
	});

	it('sends a support request from the user menu and closes the dialog after the thanks', async () => {
		const page = ownerPage;
		await page.getByTestId('user-menu-trigger').click();
		await page.getByRole('menuitem', { name: 'Help' }).click();
		await page.getByRole('menuitem', { name: 'Support' }).click();
		const dialog = page.getByRole('dialog', { name: 'Support' });
		expect(await dialog.getByLabel("Email (we'll respond here)").inputValue()).toBe(OWNER);
		const submit = dialog.getByRole('button', { name: 'Submit Support Request' });
		expect(await submit.isDisabled()).toBe(true);
		await dialog.getByLabel('Subject').fill('Cannot find the drawing register');
		await dialog.getByLabel('Message').fill('Where do drawings go?');
		const sent = page.waitForRequest((request) => request.url().endsWith('/api/support'));
		await submit.click();
		expect((await sent).postDataJSON()).toEqual({ email: OWNER, subject: 'Cannot find the drawing register', message: 'Where do drawings go?' });
		await dialog.getByText("We'll get back to you shortly!").waitFor();
		await dialog.waitFor({ state: 'detached', timeout: 5000 });
	});

	it('switching the active organisation reloads into the dashboard', async () => {
		const page = ownerPage;
		const answer = await owner.request.post(`${service.url}/api/organisations`, {
			data: { name: 'Second Site Services', description: '', businessNumber: '', accountType: 'guest' }
		});
		expect(answer.status()).toBe(200);
		await page.goto(`${service.url}/${created.organisationId}/${created.projectId}/dashboard`);
		await page.getByTestId('user-menu-trigger').click();
		await page.getByRole('menuitem', { name: 'Active Organisation' }).click();
		// Creating an organisation made it the active one.
		await page.getByRole('menuitem', { name: /Second Site Services\s*Active/ }).waitFor();
		await page.getByRole('menuitem', { name: 'Harbour Build Co' }).click();
		await page.waitForURL((url) => url.pathname.startsWith('/dashboard'));
		await page.getByText('Active organisation: Harbour Build Co').waitFor();
		await page.getByTestId('user-menu-trigger').getByText('Harbour Build Co').waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'shell-dashboard-light.png') });
	});
});

describe('address search', () => {
	let geocoder: Server;
	const lookups: URL[] = [];

	beforeAll(async () => {
		// A stand-in for the geocoding places service on loopback, answering the browser directly.
		geocoder = createServer((request, response) => {
			const url = new URL(request.url ?? '/', 'http://geocoder');
			lookups.push(url);
			response.writeHead(200, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
			response.end(
				JSON.stringify({
					features: [
						{
							id: 'address.1',
							place_name: '12 Quay Street, Haymarket New South Wales 2000, Australia',
							address: '12',
							text: 'Quay Street',
							center: [151.2, -33.88],
							context: [
								{ id: 'postcode.1', text: '2000' },
								{ id: 'place.1', text: 'Sydney' },
								{ id: 'region.1', text: 'New South Wales' },
								{ id: 'country.1', text: 'Australia' }
							]
						}
					]
				})
			);
		});
		await new Promise<void>((resolve) => geocoder.listen(0, '127.0.0.1', resolve));
	});

	afterAll(() => new Promise<void>((resolve) => geocoder.close(() => resolve())));

	it('fills the office from a chosen result, with the token and address from the settings load', async () => {
		const page = ownerPage;
		const geocoderUrl = `http://127.0.0.1:${(geocoder.address() as AddressInfo).port}`;
		// The organisation settings load supplies the geocoder's token and address.
		await page.route('**/api/organisation/*/settings', (route) =>
			route.fulfill({ json: { success: true, mapboxAccessToken: 'pk.test-token', mapboxApiUrl: geocoderUrl } })
		);
		await page.goto(`${service.url}/add-org`);
		await page.getByLabel('Organisation Name').fill('Quay Trades');
		await page.getByRole('button', { name: 'Create Organisation' }).click();
		await page.getByRole('heading', { name: 'Confirm New Organisation' }).waitFor();
		await page.getByRole('button', { name: 'Create Organisation' }).click();
		await page.getByRole('heading', { name: 'Details' }).waitFor();
		await page.getByRole('button', { name: 'Skip' }).click();
		await page.getByRole('heading', { name: 'Organisation Profile' }).waitFor();

		await page.getByRole('button', { name: 'Search for an address...' }).click();
		const box = page.getByPlaceholder('Type an address...');
		await box.fill('12');
		await page.getByText('Type at least 3 characters to search').waitFor();
		await page.waitForTimeout(500);
		expect(lookups).toHaveLength(0);
		await box.fill('12 Quay');
		await page.getByRole('option', { name: '12 Quay Street, Haymarket New South Wales 2000, Australia' }).click();
		await page.getByText('Address populated successfully').waitFor();
		expect(lookups).toHaveLength(1);
		expect(lookups[0]!.pathname).toBe('/geocoding/v5/mapbox.places/12%20Quay.json');
		expect(lookups[0]!.searchParams.get('access_token')).toBe('pk.test-token');
		expect(
			await Promise.all(['Street address', 'City', 'State / Province', 'Postal code', 'Country'].map((label) => page.getByLabel(label).inputValue()))
		).toEqual(['12 Quay Street', 'Sydney', 'New South Wales', '2000', 'Australia']);
		await page.unroute('**/api/organisation/*/settings');
	});
});
