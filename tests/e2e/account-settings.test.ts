/**
 * Account settings in the browser against the real service: personal details with their checks,
 * a new photo seen in the shell, a new address confirmed by a mailed code, the time zone and the
 * e-mail switches, and deleting the account with its address typed exactly.
 */
import { mkdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page, Request } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service';
import { SCREENSHOTS, decodeBody, launchBrowser, newestMail, verificationCode } from './auth-support';

const PASSWORD = 'Sturdy-Beam7';
const EMAIL = `ada.account.${Date.now()}@example.com`;
const NEW_EMAIL = `ada.moved.${Date.now()}@example.com`;
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

let service: RunningService;
let browser: Browser;
let context: BrowserContext;
let page: Page;
const errors: string[] = [];

async function toast(text: string): Promise<void> {
	await page.locator('[data-sonner-toast]').filter({ hasText: text }).first().waitFor();
}

async function ok<T>(answer: Awaited<ReturnType<BrowserContext['request']['get']>>): Promise<T> {
	expect(answer.status(), await answer.text()).toBe(200);
	return (await answer.json()) as T;
}

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
	context = await browser.newContext({ viewport: { width: 1360, height: 900 }, colorScheme: 'light' });
	const request = context.request;
	await ok(await request.post(`${service.url}/api/auth/signup`, { data: { email: EMAIL, password: PASSWORD } }));
	const code = verificationCode(await newestMail(service.dataDir, EMAIL, /verification code is/));
	await ok(await request.post(`${service.url}/api/auth/verify-email`, { data: { email: EMAIL, token: code } }));
	await ok(await request.post(`${service.url}/api/onboarding/profile`, { data: { firstName: 'Ada', lastName: 'Account', complete: true } }));
	await ok(await request.post(`${service.url}/api/organisations`, { data: { name: 'Account Builders', accountType: 'host' } }));
	page = await context.newPage();
	page.on('pageerror', (error) => errors.push(error.message));
	if (process.env.E2E_DEBUG) page.on('console', (message) => console.log(`[page] ${message.text()}`));
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('account settings', () => {
	it('checks and saves personal details', async () => {
		await page.goto(`${service.url}/settings/account/profile`);
		await expect.poll(() => page.title()).toBe('Account | Brenso');
		await page.getByTestId('account-email').filter({ hasText: EMAIL }).waitFor();
		await page.getByRole('button', { name: 'Account Builders' }).waitFor();

		const posts: string[] = [];
		const watch = (request: Request) => {
			if (request.method() === 'POST' && request.url().endsWith('/api/settings/profile')) posts.push(request.postData() ?? '');
		};
		page.on('request', watch);
		await page.getByLabel('First Name').fill('A');
		await page.getByLabel('Phone Number').fill('12345');
		await page.getByRole('button', { name: 'Update Profile' }).click();
		await page.getByText('First name must be at least 2 characters.').waitFor();
		await page.getByText('Phone number must be at least 10 characters.').waitFor();
		expect(posts).toHaveLength(0);

		await page.getByLabel('First Name').fill('Adeline');
		await page.getByLabel('Phone Number').fill('');
		await page.getByLabel('Job Title').fill('Site engineer');
		await page.getByRole('button', { name: 'Update Profile' }).click();
		await toast('Profile updated successfully');
		page.off('request', watch);
		expect(JSON.parse(posts[0]!)).toEqual({
			firstName: 'Adeline',
			lastName: 'Account',
			jobTitle: 'Site engineer',
			phoneNumber: null,
			dateOfBirth: null
		});
	});

	it('takes a new photo and shows it in the shell', async () => {
		const file = join(tmpdir(), `avatar-${Date.now()}.png`);
		await writeFile(file, PIXEL);
		await page.getByTestId('image-field-input').setInputFiles(file);
		await page.getByRole('dialog').getByRole('button', { name: 'Save' }).click();
		await toast('Avatar updated successfully');
		// The settings field and the shell's user menu both show the new photo.
		await expect.poll(() => page.locator('img[src*="/profile/avatar/"]').count()).toBeGreaterThan(1);
	});

	it('changes the e-mail address with a code sent to the new one', async () => {
		await page.getByRole('button', { name: 'Change', exact: true }).click();
		const dialog = page.getByRole('dialog');
		await dialog.getByLabel('Enter your new email').fill(NEW_EMAIL);
		await dialog.getByRole('button', { name: 'Send Verification Code' }).click();
		await dialog.getByText(`Enter the 6-digit code sent to ${NEW_EMAIL}`).waitFor();
		const mail = decodeBody(await newestMail(service.dataDir, NEW_EMAIL, /is \d{6}\./));
		const code = /is (\d{6})\./.exec(mail)![1]!;
		await dialog.getByLabel('Verification code').fill(code);
		await toast('Email changed successfully');
		await page.getByTestId('account-email').filter({ hasText: NEW_EMAIL }).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'account-profile-light.png'), fullPage: true });
	});

	it('stores the time zone of the chosen city and sends all five switches', async () => {
		await page.goto(`${service.url}/settings/account/preferences`);
		await page.getByRole('heading', { name: 'Preferences', exact: true }).waitFor();
		await page.locator('#timezone').click();
		await page.getByPlaceholder('Search city...').fill('Mumbai');
		await page.getByRole('option', { name: 'Mumbai (GMT+5:30)' }).click();
		await toast('Timezone preference updated successfully');

		const sent = page.waitForRequest((request) => request.url().endsWith('/api/settings/preferences/communication'));
		await page.getByRole('switch', { name: 'Marketing emails' }).click();
		expect(JSON.parse((await sent).postData() ?? '{}')).toEqual({
			transactionalEmails: true,
			marketingEmails: true,
			newsletterEmails: false,
			securityEmails: true,
			productUpdates: false
		});
		await toast('Communication preferences updated successfully');
		const stored = await ok<{ timezoneForm: { timezone: string }; communicationForm: { marketingEmails: boolean } }>(
			await context.request.get(`${service.url}/api/settings/account/preferences`)
		);
		expect(stored.timezoneForm.timezone).toBe('Asia/Kolkata');
		expect(stored.communicationForm.marketingEmails).toBe(true);

		await page.getByRole('radio', { name: 'Dark' }).click();
		await toast('Theme updated successfully');
		await page.screenshot({ path: join(SCREENSHOTS, 'account-preferences-dark.png'), fullPage: true });
		await page.getByRole('radio', { name: 'Light' }).click();
	});

	it('shows the sign-in methods', async () => {
		await page.goto(`${service.url}/settings/account/security`);
		await page.getByTestId('security-email').filter({ hasText: NEW_EMAIL }).waitFor();
		await page.getByRole('button', { name: 'Link Google' }).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'account-security-light.png'), fullPage: true });
	});

	it('keeps the last administrator of an organisation', async () => {
		await page.goto(`${service.url}/settings/account/profile`);
		const form = page.getByTestId('delete-account');
		await form.getByPlaceholder('Type your email address here').fill(NEW_EMAIL);
		await form.getByRole('button', { name: 'Delete Account' }).click();
		await toast('You are the last administrator of Account Builders');
		expect((await context.request.get(`${service.url}/api/settings/account/profile`)).status()).toBe(200);
	});

	it('deletes the account only with the exact address', async () => {
		const email = `bo.leaving.${Date.now()}@example.com`;
		const other = await browser.newContext({ viewport: { width: 1360, height: 900 } });
		await ok(await other.request.post(`${service.url}/api/auth/signup`, { data: { email, password: PASSWORD } }));
		const code = verificationCode(await newestMail(service.dataDir, email, /verification code is/));
		await ok(await other.request.post(`${service.url}/api/auth/verify-email`, { data: { email, token: code } }));
		await ok(await other.request.post(`${service.url}/api/onboarding/profile`, { data: { firstName: 'Bo', lastName: 'Leaving', complete: true } }));
		const bo = await other.newPage();
		bo.on('pageerror', (error) => errors.push(error.message));
		await bo.goto(`${service.url}/settings/account/profile`);
		const form = bo.getByTestId('delete-account');
		await form.getByPlaceholder('Type your email address here').fill(email.toUpperCase());
		await form.getByRole('button', { name: 'Delete Account' }).click();
		await form.getByText('Email does not match. Please type your exact email address to confirm.').waitFor();
		expect((await other.request.get(`${service.url}/api/settings/account/profile`)).status()).toBe(200);

		await form.getByPlaceholder('Type your email address here').fill(email);
		await form.getByRole('button', { name: 'Delete Account' }).click();
		await bo.waitForURL((url) => url.pathname === '/auth');
		expect((await other.request.get(`${service.url}/api/settings/account/profile`)).status()).toBe(401);
		await other.close();
		expect(errors).toEqual([]);
	});
});
