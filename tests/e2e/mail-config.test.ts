/**
 * Mail configuration in the browser against the real service: an administrator creates the
 * organisation's default mail types, adds a type whose prefix is typed in lower case, gives it a
 * custom field and a text template offered for it alone, sets the organisation's mail prefix, uses
 * the organisation's types in a project with a switch and "Activate All", and keeps personal
 * signatures with a default for replies.
 */
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { APIRequestContext, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';

const PASSWORD = 'Sturdy-Beam7';
const ADMIN = 'mia.mail@example.com';

let service: RunningService;
let browser: Browser;
let admin: BrowserContext;
let organisationId = '';
let projectId = '';

interface Item {
	id: string;
	name: string;
	isActive?: boolean;
	mailTypePrefix?: string | null;
}

function watch(page: Page): string[] {
	const errors: string[] = [];
	page.on('pageerror', (error) => errors.push(error.message));
	if (process.env.E2E_DEBUG) page.on('console', (message) => console.log(`[page] ${message.text()}`));
	return errors;
}

async function json<T>(answer: Awaited<ReturnType<APIRequestContext['get']>>): Promise<T> {
	expect(answer.status(), await answer.text()).toBe(200);
	return (await answer.json()) as T;
}

const organisationPage = async () =>
	json<{
		organisation: { mailPrefix: string | null };
		mailTypes: Item[];
		mailTextTemplates: { name: string; content: string; mailTypeIds: string[] | null }[];
	}>(await admin.request.get(`${service.url}/api/organisation/${organisationId}/tools/mail-templates`));

const projectPage = async () =>
	json<{ mailTypes: Item[]; orgMailTypes: Item[] }>(
		await admin.request.get(`${service.url}/api/project/${organisationId}/${projectId}/tools/mail-templates`)
	);

const card = (page: Page, heading: string) => page.getByRole('region', { name: heading, exact: true });

async function toast(page: Page, text: string): Promise<void> {
	await page.locator('[data-sonner-toast]').filter({ hasText: text }).first().waitFor();
}

/** Types into a rich-text field, found by its label. */
async function writeContent(page: Page, dialog: ReturnType<Page['getByRole']>, text: string): Promise<void> {
	const field = dialog.getByLabel('Content', { exact: true });
	await field.click();
	await page.keyboard.type(text);
}

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });

	admin = await browser.newContext({ viewport: { width: 1360, height: 900 }, colorScheme: 'light' });
	const request = admin.request;
	expect((await request.post(`${service.url}/api/auth/signup`, { data: { email: ADMIN, password: PASSWORD } })).status()).toBe(200);
	const code = verificationCode(await newestMail(service.dataDir, ADMIN, /verification code is/));
	expect((await request.post(`${service.url}/api/auth/verify-email`, { data: { email: ADMIN, token: code } })).status()).toBe(200);
	await json(await request.post(`${service.url}/api/onboarding/profile`, { data: { firstName: 'Mia', lastName: 'Mail', complete: true } }));
	const organisation = await json<{ data: { id: string } }>(
		await request.post(`${service.url}/api/organisations`, {
			data: { name: 'Harbour Build Co', description: '', businessNumber: '', accountType: 'host' }
		})
	);
	organisationId = organisation.data.id;
	const project = await json<{ projectId: string }>(
		await request.post(`${service.url}/api/add-project`, { data: { name: 'Pier Four', organisationId } })
	);
	projectId = project.projectId;
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('the organisation page', () => {
	it('creates the default types, adds a type with a custom field and a template, and sets the mail prefix', async () => {
		const page = await admin.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${organisationId}/tools/mail-templates`);
		const types = card(page, 'Mail Types');
		await types.getByText('No mail types yet').waitFor();

		await types.getByRole('button', { name: 'Create Defaults' }).click();
		await toast(page, 'Default mail types created successfully');
		const defaults = (await organisationPage()).mailTypes;
		expect(defaults.length).toBeGreaterThan(0);
		for (const type of defaults) await types.getByText(type.name, { exact: true }).waitFor();

		// Name and prefix are checked before anything is sent; the prefix is raised and cut to eight.
		await types.getByRole('button', { name: 'Add Mail Type' }).click();
		const dialog = page.getByRole('dialog', { name: 'Add Mail Type' });
		await dialog.getByText('Add a new mail type for this organisation.').waitFor();
		await dialog.getByRole('button', { name: 'Add Mail Type' }).click();
		await dialog.getByText('Name is required').waitFor();
		await dialog.getByText('Prefix is required').waitFor();
		await dialog.getByLabel('Name *').fill('Variation Notice');
		await dialog.getByLabel('Prefix (max 8 characters) *').pressSequentially('varnoticeabc');
		expect(await dialog.getByLabel('Prefix (max 8 characters) *').inputValue()).toBe('VARNOTIC');
		await dialog.getByRole('button', { name: 'Add Mail Type' }).click();
		await toast(page, 'Mail type added successfully');
		await dialog.waitFor({ state: 'detached' });
		const added = (await organisationPage()).mailTypes.find((type) => type.name === 'Variation Notice');
		expect(added?.mailTypePrefix).toBe('VARNOTIC');

		// A custom field: the count beside the type follows.
		await types.getByRole('button', { name: 'Actions for Variation Notice' }).click();
		await page.getByRole('menuitem', { name: 'Manage Custom Fields' }).click();
		const fields = page.getByRole('dialog', { name: 'Manage Custom Fields' });
		await fields.getByText('No custom fields yet').waitFor();
		await fields.getByRole('button', { name: 'Add Custom Field' }).click();
		const fieldForm = page.getByRole('dialog', { name: 'Add Custom Field' });
		await fieldForm.getByPlaceholder('e.g. Number of Days, Cost Impact').fill('  Cost Impact  ');
		await fieldForm.getByLabel('Field Type').click();
		await page.getByRole('option', { name: 'Currency' }).click();
		await fieldForm.getByLabel('Required field').click();
		await fieldForm.getByRole('button', { name: 'Add Custom Field' }).click();
		await toast(page, 'Custom field created');
		await page.getByRole('dialog', { name: 'Manage Custom Fields' }).getByText('Cost Impact', { exact: true }).waitFor();
		const stored = await json<{ fields: { name: string; fieldType: string; required: unknown }[] }>(
			await admin.request.get(`${service.url}/api/mail/mail-types/${added!.id}/custom-fields`)
		);
		expect(stored.fields.map((f) => [f.name, f.fieldType, Boolean(f.required)])).toEqual([['Cost Impact', 'currency', true]]);
		await page.keyboard.press('Escape');
		await types.getByText('1 custom field', { exact: true }).waitFor();

		// A text template written in the rich-text editor and offered for one type only.
		const templates = card(page, 'Text Templates');
		await templates.getByRole('button', { name: 'Add Text Template' }).click();
		const templateDialog = page.getByRole('dialog', { name: 'Add Text Template' });
		await templateDialog.getByLabel('Name *').fill('Variation request');
		await templateDialog.getByRole('button', { name: 'Add Text Template' }).click();
		await templateDialog.getByText('Content is required').waitFor();
		await writeContent(page, templateDialog, 'Please price the attached change.');
		await templateDialog.getByRole('switch', { name: 'Variation Notice' }).click();
		await templateDialog.getByRole('button', { name: 'Add Text Template' }).click();
		await toast(page, 'Text template added successfully');
		await templates.getByText('Variation request', { exact: true }).waitFor();
		const [template] = (await organisationPage()).mailTextTemplates;
		expect(template?.mailTypeIds).toEqual([added!.id]);
		expect(template?.content).toContain('Please price the attached change.');

		// The organisation's prefix: empty until set, then shown in upper case.
		const prefix = card(page, 'Organisation Mail Prefix');
		await prefix.getByText('Not set').waitFor();
		await prefix.getByRole('button', { name: 'Edit Organisation Mail Prefix' }).click();
		const prefixDialog = page.getByRole('dialog', { name: 'Edit Organisation Mail Prefix' });
		await prefixDialog.getByPlaceholder('e.g. PROJ, MEET').pressSequentially('hbc');
		await prefixDialog.getByRole('button', { name: 'Save' }).click();
		await toast(page, 'Organisation mail prefix updated successfully');
		await prefix.getByText('HBC', { exact: true }).waitFor();
		expect((await organisationPage()).organisation.mailPrefix).toBe('HBC');

		await page.screenshot({ path: join(SCREENSHOTS, 'mail-config-organisation.png'), fullPage: true });
		expect(errors).toEqual([]);
		await page.close();
	});
});

describe('the project page', () => {
	it("uses the organisation's types in the project with a switch and Activate All", async () => {
		const page = await admin.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${organisationId}/${projectId}/tools/mail-templates`);
		const orgTypes = card(page, 'Organisation Templates').getByRole('region', { name: 'Mail Types' });
		const organisationTypes = (await projectPage()).orgMailTypes;
		expect(organisationTypes.length).toBeGreaterThan(1);
		expect(organisationTypes.every((type) => !type.isActive)).toBe(true);

		await orgTypes.getByRole('switch', { name: 'Variation Notice' }).click();
		await toast(page, 'Mail type activated for this project');
		expect((await projectPage()).orgMailTypes.filter((type) => type.isActive).map((type) => type.name)).toEqual(['Variation Notice']);

		await orgTypes.getByRole('button', { name: 'Activate All', exact: true }).click();
		await toast(page, 'All mail types activated for this project');
		for (const type of organisationTypes) expect(await orgTypes.getByRole('switch', { name: type.name }).getAttribute('aria-checked')).toBe('true');
		expect((await projectPage()).orgMailTypes.every((type) => type.isActive)).toBe(true);

		await orgTypes.getByRole('switch', { name: 'Variation Notice' }).click();
		await toast(page, 'Mail type deactivated for this project');
		expect((await projectPage()).orgMailTypes.filter((type) => !type.isActive).map((type) => type.name)).toEqual(['Variation Notice']);

		await page.screenshot({ path: join(SCREENSHOTS, 'mail-config-project.png'), fullPage: true });
		expect(errors).toEqual([]);
		await page.close();
	});
});

describe('the personal page', () => {
	it('keeps signatures and makes one the default for replies', async () => {
		const page = await admin.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/settings/tools/mail`);
		await page.getByText('Configure your personal mail preferences and signature.').waitFor();
		const signatures = card(page, 'Manage Signatures');

		for (const [name, text] of [
			['Formal', 'Kind regards, Mia'],
			['Short', 'Cheers, Mia']
		] as const) {
			await signatures.getByRole('button', { name: 'Add Signature' }).click();
			const dialog = page.getByRole('dialog', { name: 'Add Mail Signature' });
			await dialog.getByLabel('Name *').fill(name);
			await writeContent(page, dialog, text);
			await dialog.getByRole('button', { name: 'Add Signature' }).click();
			await toast(page, 'Signature added successfully');
			await dialog.waitFor({ state: 'detached' });
			await signatures.getByText(name, { exact: true }).waitFor();
		}

		const defaults = card(page, 'Default Signatures');
		await defaults.getByLabel('Default for Replies').click();
		await page.getByRole('option', { name: 'Short' }).click();
		await toast(page, 'Default Reply signature updated');
		const list = await json<{ signatures: { name: string; isDefaultNew: unknown; isDefaultReply: unknown }[] }>(
			await admin.request.get(`${service.url}/api/settings/tools/mail/signatures`)
		);
		expect(list.signatures.map((s) => [s.name, Boolean(s.isDefaultNew), Boolean(s.isDefaultReply)]).sort()).toEqual([
			['Formal', false, false],
			['Short', false, true]
		]);
		await page.screenshot({ path: join(SCREENSHOTS, 'mail-config-personal.png'), fullPage: true });
		expect(errors).toEqual([]);
		await page.close();
	});
});
