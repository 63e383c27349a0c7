/**
 * Organisation and project settings in the browser against the real service: renaming the
 * organisation, its mail prefix, the project value field and date rule, and adding and removing a
 * project administrator beside the organisation's own, which cannot be removed there; deleting the
 * project with its typed name and bringing it back with the administrator command.
 */
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { APIRequestContext, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serviceBinary, startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';

const PASSWORD = 'Sturdy-Beam7';
const stamp = Date.now();
const OWNER = `olga.owner.${stamp}@example.com`;
const MEMBER = `max.member.${stamp}@example.com`;

let service: RunningService;
let browser: Browser;
let context: BrowserContext;
let page: Page;
let organisationId = '';
let projectId = '';
const errors: string[] = [];

async function ok<T>(answer: Awaited<ReturnType<APIRequestContext['get']>>): Promise<T> {
	expect(answer.status(), await answer.text()).toBe(200);
	return (await answer.json()) as T;
}

async function account(request: APIRequestContext, email: string, firstName: string, lastName: string): Promise<void> {
	await ok(await request.post(`${service.url}/api/auth/signup`, { data: { email, password: PASSWORD } }));
	const code = verificationCode(await newestMail(service.dataDir, email, /verification code is/));
	await ok(await request.post(`${service.url}/api/auth/verify-email`, { data: { email, token: code } }));
	await ok(await request.post(`${service.url}/api/onboarding/profile`, { data: { firstName, lastName, complete: true } }));
}

async function toast(text: string): Promise<void> {
	await page.locator('[data-sonner-toast]').filter({ hasText: text }).first().waitFor();
}

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
	context = await browser.newContext({ viewport: { width: 1360, height: 900 }, colorScheme: 'light' });
	await account(context.request, OWNER, 'Olga', 'Owner');
	const created = await ok<{ data: { id: string } }>(
		await context.request.post(`${service.url}/api/organisations`, { data: { name: 'Harbour Builders', accountType: 'host' } })
	);
	organisationId = created.data.id;
	const project = await ok<{ projectId: string }>(
		await context.request.post(`${service.url}/api/add-project`, { data: { name: 'Quay Tower', organisationId } })
	);
	projectId = project.projectId;

	// A second person joins the organisation through an application the owner approves.
	const other = await browser.newContext();
	await account(other.request, MEMBER, 'Max', 'Member');
	await ok(await other.request.post(`${service.url}/api/organisations/join`, { data: { organisationId } }));
	await other.close();
	const listed = await ok<{ applications: { id: string }[] }>(
		await context.request.get(`${service.url}/api/organisation/${organisationId}/user-applications`)
	);
	await ok(
		await context.request.post(`${service.url}/api/organisations/${organisationId}/user-applications/approve`, {
			data: { applicationId: listed.applications[0]!.id }
		})
	);

	page = await context.newPage();
	page.on('pageerror', (error) => errors.push(error.message));
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('organisation settings', () => {
	it('renames the organisation and sets its mail prefix', async () => {
		await page.goto(`${service.url}/${organisationId}/settings`);
		await expect.poll(() => page.title()).toBe('Organisation Settings | Brenso');
		const info = page.getByTestId('organisation-info');
		await info.getByLabel('Organisation Name').fill('H');
		await info.getByRole('button', { name: 'Save Changes' }).click();
		await info.getByText('Organisation name must be at least 2 characters.').waitFor();
		await info.getByLabel('Organisation Name').fill('Harbour Builders Group');
		await info.getByRole('button', { name: 'Save Changes' }).click();
		await toast('Organisation information updated successfully');

		const prefix = page.getByTestId('organisation-mail-prefix');
		await expect.poll(() => prefix.getByTestId('mail-prefix-value').textContent()).toBe('Not set');
		await prefix.getByRole('button', { name: 'Edit' }).click();
		await page.getByRole('textbox', { name: 'Mail Prefix' }).pressSequentially('harbour-xyz');
		expect(await page.getByRole('textbox', { name: 'Mail Prefix' }).inputValue()).toBe('HARBOUR-');
		await page.getByRole('button', { name: 'Save', exact: true }).click();
		await toast('Organisation mail prefix updated successfully');
		await expect.poll(() => prefix.getByTestId('mail-prefix-value').textContent()).toBe('HARBOUR-');

		const admins = page.getByTestId('admins');
		await admins.getByText(OWNER).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'org-settings-light.png'), fullPage: true });
		const stored = await ok<{ infoFormDefaults: { name: string }; organisationMailPrefix: string }>(
			await context.request.get(`${service.url}/api/organisation/${organisationId}/settings`)
		);
		expect(stored.infoFormDefaults.name).toBe('Harbour Builders Group');
		expect(stored.organisationMailPrefix).toBe('HARBOUR-');
	});
});

describe('project settings', () => {
	it('formats the project value, blocks an end before the start and saves', async () => {
		await page.goto(`${service.url}/${organisationId}/${projectId}/settings`);
		await expect.poll(() => page.title()).toBe('Project Settings | Brenso');
		const info = page.getByTestId('project-info');
		const value = info.getByLabel('Project Value');
		await value.click();
		await value.pressSequentially('12a34.5');
		expect(await value.inputValue()).toBe('1234.5');
		await info.getByLabel('Project Code').click();
		expect(await value.inputValue()).toBe('$1,234.50');
		await value.click();
		expect(await value.inputValue()).toBe('1234.5');

		await info.getByLabel('Start Date').fill('2026-06-10');
		await info.getByLabel('End Date').fill('2026-06-09');
		await info.getByRole('button', { name: 'Save Project Information' }).click();
		await info.getByText('End date cannot be before start date').waitFor();
		await info.getByLabel('End Date').fill('2026-06-10');
		await info.getByRole('button', { name: 'Save Project Information' }).click();
		await toast('Project information updated successfully');
		const stored = await ok<{ infoForm: { projectValue: string; projectEndDate: string } }>(
			await context.request.get(`${service.url}/api/project/${organisationId}/${projectId}/settings`)
		);
		expect(stored.infoForm).toMatchObject({ projectValue: '1234.5', projectEndDate: '2026-06-10' });
	});

	it('adds and removes a project administrator; the organisation admin stays', async () => {
		const admins = page.getByTestId('admins');
		await admins.getByText('Organisation Admin', { exact: true }).waitFor();
		await admins.getByText('No project administrators found').waitFor();
		await admins.getByRole('button', { name: 'Remove admin' }).first().click();
		await toast('Organisation admins cannot be removed from project admin list');

		await admins.getByRole('button', { name: 'Add Administrator' }).click();
		await page.getByRole('dialog').getByRole('combobox').click();
		await page.getByRole('option', { name: new RegExp(MEMBER.replace(/[.]/g, '\\.')) }).click();
		await page.getByRole('button', { name: 'Add Admin', exact: true }).click();
		await toast('Admin added successfully');
		await admins.getByText(MEMBER).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'project-settings-light.png'), fullPage: true });

		await admins.getByTestId('admin-entry').filter({ hasText: MEMBER }).getByRole('button', { name: 'Remove admin' }).click();
		await page.getByText('Are you sure you want to remove Max Member as an administrator?').waitFor();
		await page.getByRole('button', { name: 'Remove Admin', exact: true }).click();
		await toast('Admin removed successfully');
		await admins.getByText('No project administrators found').waitFor();

		await page.emulateMedia({ colorScheme: 'dark' });
		await page.evaluate(() => document.documentElement.classList.add('dark'));
		await page.screenshot({ path: join(SCREENSHOTS, 'project-settings-dark.png'), fullPage: true });
		expect(errors).toEqual([]);
	});

	it('deletes the project with its exact name, and the administrator command restores it', async () => {
		await page.emulateMedia({ colorScheme: 'light' });
		await page.goto(`${service.url}/${organisationId}/${projectId}/settings`);
		const section = page.getByTestId('delete-project');
		await section.getByText('an administrator of this Brenso installation can restore it').waitFor();
		const confirm = section.getByLabel('Please type "Quay Tower" to confirm:');
		const button = section.getByRole('button', { name: 'Delete Project' });
		await confirm.fill('quay tower');
		expect(await button.isDisabled()).toBe(true);
		await confirm.blur();
		await section.getByText('Project name does not match. Please type the exact project name to confirm.').waitFor();
		await confirm.fill('Quay Tower');
		expect(await button.isDisabled()).toBe(false);
		await button.click();
		await page.waitForURL((url) => url.pathname === `/${organisationId}/dashboard`);
		expect((await context.request.get(`${service.url}/api/project/${organisationId}/${projectId}/settings`)).status()).toBe(404);

		await page.getByTestId('project-switcher').click();
		await page.getByRole('option', { name: 'Add project' }).waitFor();
		expect(await page.getByRole('option', { name: /Quay Tower/ }).count()).toBe(0);
		await page.keyboard.press('Escape');

		const restored = await promisify(execFile)(serviceBinary(), ['admin', 'restore-project', projectId, '--data-dir', service.dataDir]);
		expect(restored.stdout).toContain('restored');
		await page.reload();
		await page.getByTestId('project-switcher').click();
		await page.getByRole('option', { name: /Quay Tower/ }).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'project-restored-switcher-light.png') });
		expect(errors).toEqual([]);
	});
});
