/**
 * The header bar in the browser against the real service: the breadcrumb trail with its
 * organisation and project switchers, the tool settings menu, the global search opened with
 * Ctrl+K, and adding, opening and deleting a favourite.
 */
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { APIResponse, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';

const PASSWORD = 'Sturdy-Beam7';
const OWNER = 'hana.header@example.com';

let service: RunningService;
let browser: Browser;
let owner: BrowserContext;
const ids = { organisationId: '', projectId: '', otherProjectId: '' };

function watch(page: Page): string[] {
	const errors: string[] = [];
	page.on('pageerror', (error) => errors.push(error.message));
	if (process.env.E2E_DEBUG) page.on('console', (message) => console.log(`[page] ${message.text()}`));
	return errors;
}

async function json<T>(answer: APIResponse): Promise<T> {
	expect(answer.status(), await answer.text()).toBe(200);
	return (await answer.json()) as T;
}

async function toast(page: Page, text: string): Promise<void> {
	await page.locator('[data-sonner-toast]').filter({ hasText: text }).first().waitFor();
}

const crumbTexts = (page: Page) =>
	page
		.getByTestId('breadcrumbs')
		.locator('ol > li:not([aria-hidden])')
		.evaluateAll((items) => items.map((item) => item.textContent?.trim() ?? ''));

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
	owner = await browser.newContext({ viewport: { width: 1360, height: 860 }, colorScheme: 'light' });
	const request = owner.request;
	expect((await request.post(`${service.url}/api/auth/signup`, { data: { email: OWNER, password: PASSWORD } })).status()).toBe(200);
	const code = verificationCode(await newestMail(service.dataDir, OWNER, /verification code is/));
	expect((await request.post(`${service.url}/api/auth/verify-email`, { data: { email: OWNER, token: code } })).status()).toBe(200);
	await json(await request.post(`${service.url}/api/onboarding/profile`, { data: { firstName: 'Hana', lastName: 'Header', complete: true } }));
	const organisation = await json<{ data: { id: string } }>(
		await request.post(`${service.url}/api/organisations`, {
			data: { name: 'Quayside Constructions', description: '', businessNumber: '', accountType: 'host' }
		})
	);
	ids.organisationId = organisation.data.id;
	const add = (name: string) => request.post(`${service.url}/api/add-project`, { data: { name, organisationId: ids.organisationId } });
	ids.projectId = (await json<{ projectId: string }>(await add('Wharf Tower'))).projectId;
	ids.otherProjectId = (await json<{ projectId: string }>(await add('Ferry Terminal'))).projectId;
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('header bar', () => {
	it('shows the trail with switchers and, on the register, the tool settings menu', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${ids.organisationId}/${ids.projectId}/documents/register`);
		await page.getByTestId('crumb-project-switcher').waitFor();
		expect(await crumbTexts(page)).toEqual(['Quayside Constructions', 'Wharf Tower', 'Documents', 'Register']);
		await expect(page.getByTestId('breadcrumbs').getByRole('link', { name: 'Documents' }).getAttribute('href')).resolves.toBe(
			`/${ids.organisationId}/${ids.projectId}/documents`
		);
		await page.getByTestId('header-bar').screenshot({ path: join(SCREENSHOTS, 'header-bar.png') });

		await page.getByRole('button', { name: 'Settings', exact: true }).click();
		const entries = page.getByRole('menuitem');
		expect((await entries.allTextContents()).map((text) => text.trim())).toEqual(['User Settings', 'Project Settings', 'Organisation Settings']);
		expect(await entries.evaluateAll((items) => items.map((item) => item.hasAttribute('data-disabled')))).toEqual([false, false, false]);
		await page.keyboard.press('Escape');

		// A narrow trail keeps the first and last crumbs and puts the middle ones behind an ellipsis.
		await page.setViewportSize({ width: 800, height: 700 });
		await page.getByRole('button', { name: 'Show hidden crumbs' }).click();
		expect((await page.getByRole('menuitem').allTextContents()).map((text) => text.trim())).toEqual(['Wharf Tower', 'Documents']);
		await page.keyboard.press('Escape');
		await page.getByTestId('header-bar').screenshot({ path: join(SCREENSHOTS, 'header-bar-narrow.png') });
		await page.setViewportSize({ width: 1360, height: 860 });
		await page.getByRole('button', { name: 'Show hidden crumbs' }).waitFor({ state: 'detached' });

		// The project switcher filters and moves to the chosen project's dashboard.
		await page.getByTestId('crumb-project-switcher').click();
		await page.getByPlaceholder('Search projects...').fill('ferry');
		expect((await page.getByRole('option').allTextContents()).map((text) => text.trim())).toEqual(['Ferry Terminal']);
		await page.getByPlaceholder('Search projects...').fill('nothing like it');
		await page.getByText('No projects found.').waitFor();
		await page.getByPlaceholder('Search projects...').fill('ferry');
		await page.getByRole('option', { name: 'Ferry Terminal' }).click();
		await page.waitForURL(`**/${ids.organisationId}/${ids.otherProjectId}/dashboard`);
		await page.getByTestId('breadcrumbs').getByText('Ferry Terminal').waitFor();
		// Pages without tool settings have no menu.
		expect(await page.getByRole('button', { name: 'Settings', exact: true }).count()).toBe(0);
		expect(errors).toEqual([]);
		await page.close();
	});

	it('opens the search with Ctrl+K, shows grouped results or the empty state, and remembers the chosen search', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${ids.organisationId}/${ids.projectId}/dashboard`);
		await page.getByTestId('sidebar-search').waitFor();
		await page.keyboard.press('Control+k');
		const dialog = page.getByTestId('search-dialog');
		await dialog.waitFor();
		const searches: string[] = [];
		page.on('request', (request) => {
			if (request.url().includes('/api/search')) searches.push(new URL(request.url()).search);
		});
		const field = dialog.getByPlaceholder('Search across all features...');
		await field.pressSequentially('h');
		await page.waitForTimeout(500);
		expect(searches).toEqual([]);
		await field.pressSequentially('ana');
		const offered = (await owner.request.get(`${service.url}/api/search?q=hana&organisationId=${ids.organisationId}`)).status() !== 404;
		if (offered) {
			const directory = dialog.getByRole('region', { name: 'Directory' });
			await directory.getByText('Hana Header').first().waitFor();
			await dialog.screenshot({ path: join(SCREENSHOTS, 'search-dialog.png') });
			await directory.getByRole('button').first().click();
			await page.waitForURL((url) => url.pathname.startsWith(`/${ids.organisationId}/${ids.projectId}/`));
			// The text stays while the page lives; with the field emptied the recent searches show.
			await page.keyboard.press('Control+k');
			await expect(field.inputValue()).resolves.toBe('hana');
			await field.fill('');
			await dialog.getByRole('region', { name: 'Recent Searches' }).getByRole('button', { name: 'hana' }).click();
			await expect(field.inputValue()).resolves.toBe('hana');
		} else {
			await dialog.getByText('No results found.').waitFor();
			await dialog.screenshot({ path: join(SCREENSHOTS, 'search-dialog.png') });
		}
		expect(searches).toHaveLength(1);
		expect(new URLSearchParams(searches[0]).get('q')).toBe('hana');
		expect(new URLSearchParams(searches[0]).get('projectId')).toBe(ids.projectId);
		expect(errors).toEqual([]);
		await page.close();
	});

	it('adds a favourite of the current page, opens it, and deletes it', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		const registerPath = `/${ids.organisationId}/${ids.projectId}/documents/register`;
		await page.goto(`${service.url}${registerPath}`);
		await page.getByRole('button', { name: 'Favourite' }).click();
		const dialog = page.getByRole('dialog', { name: 'Favorites' });
		await dialog.getByText('No favorites yet').waitFor();
		await dialog.getByRole('button', { name: 'Add to Favorites' }).click();
		await toast(page, 'Name and URL are required');
		await dialog.getByPlaceholder('Enter a name for this favorite').fill('Tower register');
		await dialog.getByPlaceholder('Enter a description').fill('Drawings for the wharf tower');
		await dialog.getByRole('button', { name: 'Add to Favorites' }).click();
		await toast(page, 'Favorite added successfully');
		await dialog.getByTestId('favorites-list').getByText('Tower register').waitFor();
		await expect(dialog.getByPlaceholder('Enter a name for this favorite').inputValue()).resolves.toBe('');
		await dialog.screenshot({ path: join(SCREENSHOTS, 'favorites-dialog.png') });
		const stored = await json<{ data: { name: string; url: string }[] }>(await owner.request.get(`${service.url}/api/favorites`));
		expect(stored.data).toEqual([expect.objectContaining({ name: 'Tower register', url: registerPath })]);

		// From another page the favourite opens its page; the list is loaded afresh on opening.
		await page.goto(`${service.url}/${ids.organisationId}/dashboard`);
		await page.getByRole('button', { name: 'Favourite' }).click();
		await dialog.getByRole('button', { name: 'Go to Page' }).click();
		await page.waitForURL(`**${registerPath}`);

		await page.getByRole('button', { name: 'Favourite' }).click();
		await dialog.getByRole('button', { name: 'Delete Tower register' }).click();
		await toast(page, 'Favorite deleted successfully');
		await dialog.getByText('No favorites yet').waitFor();
		expect((await json<{ data: unknown[] }>(await owner.request.get(`${service.url}/api/favorites`))).data).toEqual([]);
		expect(errors).toEqual([]);
		await page.close();
	});
});
