import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, resetLink, statusOf, verificationCode } from './auth-support';

const PASSWORD = 'Sturdy-Beam7';
const NEW_PASSWORD = 'Fresh2Concrete!';
const EMAIL = 'ada.builder@example.com';

let service: RunningService;
let browser: Browser;

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

async function openPage(context: BrowserContext): Promise<{ page: Page; errors: string[] }> {
	const page = await context.newPage();
	const errors: string[] = [];
	page.on('pageerror', (error) => errors.push(error.message));
	if (process.env.E2E_DEBUG) {
		page.on('console', (message) => console.log(`[page] ${message.text()}`));
		page.on('response', async (response) => {
			if (response.url().includes('/api/'))
				console.log(`[api] ${response.request().method()} ${response.url()} ${response.status()} ${await response.text().catch(() => '')}`);
		});
	}
	return { page, errors };
}

function pathOf(page: Page): string {
	const url = new URL(page.url());
	return url.pathname + url.search;
}

async function fillCredentials(page: Page, email: string, password: string): Promise<void> {
	await page.getByLabel('Email', { exact: true }).fill(email);
	await page.locator('#password').fill(password);
}

describe('sign-in page', () => {
	it.each(['light', 'dark'] as const)('renders both panels in the %s theme', async (theme) => {
		const context = await browser.newContext({ colorScheme: theme, viewport: { width: 1280, height: 800 } });
		const { page, errors } = await openPage(context);
		await page.goto(`${service.url}/auth`);
		await page.getByRole('heading', { name: 'Log in to your account' }).waitFor();
		await page
			.getByTestId('quotation')
			.locator('img')
			.evaluate((img: HTMLImageElement) =>
				img.complete ? undefined : new Promise((resolve) => img.addEventListener('load', resolve, { once: true }))
			);
		expect(
			await page
				.getByTestId('quotation')
				.locator('img')
				.evaluate((img: HTMLImageElement) => img.naturalWidth)
		).toBe(256);
		expect(await page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(theme === 'dark');
		for (const text of ['Continue with Google', 'Continue with Microsoft', 'Continue with Apple']) {
			await page.getByRole('button', { name: text }).waitFor();
		}
		expect(await page.getByRole('link', { name: 'Trust Center' }).count()).toBe(1);
		expect(await page.getByRole('link', { name: 'Help Center' }).count()).toBe(1);
		await page.screenshot({ path: join(SCREENSHOTS, `auth-sign-in-${theme}.png`) });
		expect(errors).toEqual([]);
		await context.close();
	});

	it('checks the form before sending, switches modes with a clean form, and opens the Apple dialog', async () => {
		const context = await browser.newContext();
		const { page } = await openPage(context);
		const authCalls: string[] = [];
		page.on('request', (request) => {
			if (request.url().includes('/api/auth/')) authCalls.push(request.url());
		});
		await page.goto(`${service.url}/auth`);
		await page.getByRole('button', { name: 'Sign up' }).click();
		await page.getByRole('heading', { name: 'Create an account' }).waitFor();
		await fillCredentials(page, 'not-an-address', 'Abcdefg1');
		await page.getByRole('button', { name: 'Sign up', exact: true }).last().click();
		await page.getByText('Invalid email address').waitFor();
		await page.getByText('Password must contain at least one special character').waitFor();
		expect(authCalls).toEqual([]);

		await page.getByRole('button', { name: 'Log in' }).first().click();
		await page.getByRole('heading', { name: 'Log in to your account' }).waitFor();
		expect(await page.getByLabel('Email', { exact: true }).inputValue()).toBe('');
		expect(await page.getByText('Invalid email address').count()).toBe(0);

		await page.getByRole('button', { name: 'Continue with Apple' }).click();
		const dialog = page.getByRole('dialog');
		await dialog.getByText('Sign in with Apple is currently being configured and will be available soon.').waitFor();
		expect(await dialog.getByRole('heading').textContent()).toBe('Coming Soon');
		await dialog.getByRole('button', { name: 'OK' }).click();
		await dialog.waitFor({ state: 'detached' });
		await context.close();
	});
});

describe('accounts end to end', () => {
	it('signs up, verifies with the mailed code, signs out and signs in again', async () => {
		const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
		const { page, errors } = await openPage(context);
		await page.goto(`${service.url}/auth?returnTo=${encodeURIComponent('/projects/demo')}`);
		await page.getByRole('button', { name: 'Sign up' }).click();
		await fillCredentials(page, EMAIL, PASSWORD);
		await page.getByRole('button', { name: 'Sign up', exact: true }).last().click();

		await page.waitForURL((url) => url.pathname === '/auth/verify-email');
		expect(new URL(page.url()).searchParams.get('email')).toBe(EMAIL);
		await page.getByRole('heading', { name: 'Verify your email' }).waitFor();
		await page.getByText(`Enter the verification code sent to ${EMAIL}`).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'auth-verify-email.png') });

		const code = verificationCode(await newestMail(service.dataDir, EMAIL, /verification code is/));
		// A wrong code stays on the page with the service's message under the cells.
		const wrong = code === '000000' ? '111111' : '000000';
		await page.locator('#verification-code').pressSequentially(wrong);
		await page.locator('#code-error').waitFor();
		expect(new URL(page.url()).pathname).toBe('/auth/verify-email');

		// The sixth digit submits by itself: no button is pressed.
		await page.locator('#verification-code').press('Control+A');
		await page.locator('#verification-code').press('Backspace');
		await page.locator('#verification-code').pressSequentially(code);
		await page.waitForURL((url) => url.pathname === '/projects/demo');
		expect(await statusOf(page, '/api/auth/oauth-info')).toBe(200);
		expect((await context.cookies()).some((cookie) => cookie.httpOnly && cookie.name.length > 0)).toBe(true);

		// Sign out through the verification page's "Sign out".
		await page.goto(`${service.url}/auth/verify-email?email=${encodeURIComponent(EMAIL)}`);
		await page.getByRole('button', { name: 'Sign out' }).click();
		await page.waitForURL((url) => url.pathname === '/auth');
		await page.getByRole('heading', { name: 'Log in to your account' }).waitFor();
		expect(await statusOf(page, '/api/auth/oauth-info')).toBe(401);

		// A wrong password shows the service's answer under the e-mail field.
		await fillCredentials(page, EMAIL, 'Wrong-Pass9');
		await page.getByRole('button', { name: 'Log in', exact: true }).click();
		await page.locator('#email-error').waitFor();
		expect(new URL(page.url()).pathname).toBe('/auth');

		await page.locator('#password').fill(PASSWORD);
		await page.getByRole('button', { name: 'Log in', exact: true }).click();
		await page.waitForURL((url) => url.pathname === '/' || url.pathname === '/dashboard');
		expect(await statusOf(page, '/api/auth/oauth-info')).toBe(200);
		expect(errors).toEqual([]);
		await context.close();
	});

	it('resets the password through the mailed link', async () => {
		const context = await browser.newContext();
		const { page, errors } = await openPage(context);
		await page.goto(`${service.url}/auth`);
		await page.getByRole('button', { name: 'Forgot password?' }).click();
		const dialog = page.getByRole('dialog');
		await dialog.getByRole('heading', { name: 'Reset Password' }).waitFor();
		const send = dialog.getByRole('button', { name: 'Reset Password' });
		expect(await send.isDisabled()).toBe(true);
		await dialog.getByLabel('Email').fill('  ');
		expect(await send.isDisabled()).toBe(true);
		await dialog.getByLabel('Email').fill(EMAIL);
		await send.click();
		await dialog.getByText('Check your email for password reset instructions!').waitFor();
		await page.getByText('Password reset email sent successfully').waitFor();
		await dialog.waitFor({ state: 'detached', timeout: 5_000 });

		const link = resetLink(await newestMail(service.dataDir, EMAIL, /reset-password\?token=/));
		const target = new URL(link);
		await page.goto(`${service.url}${target.pathname}${target.search}`);
		await page.getByRole('heading', { name: 'Reset your password' }).waitFor();
		await page.getByLabel('New Password').fill(NEW_PASSWORD);
		await page.getByLabel('Confirm Password').fill(`${NEW_PASSWORD}x`);
		await page.getByRole('button', { name: 'Reset Password' }).click();
		await page.getByText("Passwords don't match").waitFor();

		await page.getByLabel('Confirm Password').fill(NEW_PASSWORD);
		await page.getByRole('button', { name: 'Reset Password' }).click();
		await page.waitForURL((url) => url.pathname === '/auth');

		await fillCredentials(page, EMAIL, PASSWORD);
		await page.getByRole('button', { name: 'Log in', exact: true }).click();
		await page.locator('#email-error').waitFor();
		await page.locator('#password').fill(NEW_PASSWORD);
		await page.getByRole('button', { name: 'Log in', exact: true }).click();
		await page.waitForURL((url) => url.pathname !== '/auth');
		expect(await statusOf(page, '/api/auth/oauth-info')).toBe(200);

		// The link works once.
		await page.goto(`${service.url}${target.pathname}${target.search}`);
		await page.getByLabel('New Password').fill('Another1Pass');
		await page.getByLabel('Confirm Password').fill('Another1Pass');
		await page.getByRole('button', { name: 'Reset Password' }).click();
		await page.locator('#new-password-error').waitFor();
		expect(errors).toEqual([]);
		await context.close();
	});

	it('sends pages without their query key back to the sign-in page', async () => {
		const context = await browser.newContext();
		const { page } = await openPage(context);
		for (const path of ['/auth/verify-email', '/auth/reset-password']) {
			await page.goto(`${service.url}${path}`);
			await page.waitForURL((url) => url.pathname === '/auth');
		}
		expect(pathOf(page)).toBe('/auth');
		await context.close();
	});
});

describe('native callback page', () => {
	it.each([
		['/projects/p1?tab=mail', 'desktop', 'brenso://oauth-callback?token=tok123&returnTo=%2Fprojects%2Fp1%3Ftab%3Dmail', '/projects/p1'],
		['//evil.example/x', 'desktop', 'brenso://oauth-callback?token=tok123&returnTo=%2F', '/'],
		['/javascript:alert(1)', null, 'com.brenso.app://oauth-callback?token=tok123&returnTo=%2F', '/']
	])('returnTo %s on %s', async (returnTo, platform, target, browserPath) => {
		const context = await browser.newContext();
		const { page } = await openPage(context);
		const query = new URLSearchParams({ token: 'tok123', returnTo });
		if (platform) query.set('platform', platform);
		await page.goto(`${service.url}/auth/native-callback?${query}`);
		await page.waitForFunction(() => document.title === 'Returning to app...');
		const open = page.getByRole('link', { name: 'Open Brenso App' });
		await open.waitFor({ timeout: 5_000 });
		await page.getByText('Authentication Complete').waitFor();
		expect(await open.getAttribute('href')).toBe(target);
		// Chromium keeps the app-link navigation pending (no handler for the scheme), and a
		// trusted click waits for it; a dispatched click runs the same handler.
		await page.getByRole('button', { name: 'Continue in browser' }).dispatchEvent('click');
		await page.waitForURL((url) => url.pathname === browserPath);
		await context.close();
	});
});
