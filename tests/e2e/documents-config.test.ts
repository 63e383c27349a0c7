/**
 * Document configuration in the browser against the real service: an administrator creates the
 * organisation's default document types in one click, adds a status with a badge style, uses the
 * organisation's items in a project with the switches and "Activate All", and keeps and deletes the
 * project's own types.
 */
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { APIRequestContext, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';

const PASSWORD = 'Sturdy-Beam7';
const ADMIN = 'ada.admin@example.com';

let service: RunningService;
let browser: Browser;
let admin: BrowserContext;
let organisationId = '';
let projectId = '';

interface Item {
	id: string;
	name: string;
	isActive?: boolean;
	documentStatusStyle?: string;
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

/** The lists the organisation page reads, straight from the service. */
const organisationLists = async () =>
	json<{ documentTypes: Item[]; documentStatuses: Item[]; documentDisciplines: Item[] }>(
		await admin.request.get(`${service.url}/api/organisation/${organisationId}/tools`)
	);

const projectLists = async () =>
	json<{ documentTypes: Item[]; orgDocumentTypes: Item[]; orgDocumentStatuses: Item[] }>(
		await admin.request.get(`${service.url}/api/project/${organisationId}/${projectId}/tools`)
	);

/** The card of one list on the page, found by its heading. */
const card = (page: Page, heading: string) => page.getByRole('region', { name: heading, exact: true });

async function toast(page: Page, text: string): Promise<void> {
	await page.locator('[data-sonner-toast]').filter({ hasText: text }).first().waitFor();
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
	await json(await request.post(`${service.url}/api/onboarding/profile`, { data: { firstName: 'Ada', lastName: 'Admin', complete: true } }));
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
	it('creates the default types in one click and adds statuses with and without a badge style', async () => {
		const page = await admin.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${organisationId}/tools/document-templates`);
		const types = card(page, 'Document Types');
		await types.getByText('No document types yet').waitFor();

		await types.getByRole('button', { name: 'Create Defaults' }).click();
		await toast(page, 'Default document types created successfully');
		const created = (await organisationLists()).documentTypes;
		expect(created.length).toBeGreaterThan(0);
		for (const type of created) await types.getByText(type.name, { exact: true }).waitFor();

		const statuses = card(page, 'Document Statuses');
		await statuses.getByRole('button', { name: 'Add Document Status' }).click();
		let dialog = page.getByRole('dialog', { name: 'Add Document Status' });
		await dialog.getByText('Create a new document status template for your organisation').waitFor();
		await dialog.getByPlaceholder('Status name').fill('For Coordination');
		await dialog.getByPlaceholder('Optional description').fill('Issued to consultants for coordination');
		await dialog.getByLabel('Badge Style').click();
		await page.getByRole('option', { name: 'Warning' }).click();
		await dialog.getByRole('button', { name: 'Add Document Status' }).click();
		await toast(page, 'Document status added successfully');
		await dialog.waitFor({ state: 'detached' });
		await statuses.getByText('For Coordination', { exact: true }).waitFor();
		await statuses.getByText('Issued to consultants for coordination').waitFor();

		// A status added without choosing a style is kept as "default".
		await statuses.getByRole('button', { name: 'Add Document Status' }).click();
		dialog = page.getByRole('dialog', { name: 'Add Document Status' });
		await dialog.getByPlaceholder('Status name').fill('Draft');
		await dialog.getByRole('button', { name: 'Add Document Status' }).click();
		await toast(page, 'Document status added successfully');
		await statuses.getByText('Draft', { exact: true }).waitFor();

		const stored = (await organisationLists()).documentStatuses;
		expect(stored.map((s) => [s.name, s.documentStatusStyle]).sort()).toEqual([
			['Draft', 'default'],
			['For Coordination', 'warning']
		]);

		// An empty name stays in the dialog with the field's message and sends nothing.
		await card(page, 'Document Disciplines').getByRole('button', { name: 'Add Document Discipline' }).click();
		dialog = page.getByRole('dialog', { name: 'Add Document Discipline' });
		await dialog.getByRole('button', { name: 'Add Document Discipline' }).click();
		await dialog.getByText('Name is required').waitFor();
		await dialog.getByRole('button', { name: 'Cancel' }).click();
		await card(page, 'Document Disciplines').getByRole('button', { name: 'Create Defaults' }).click();
		await toast(page, 'Default document disciplines created successfully');

		await page.screenshot({ path: join(SCREENSHOTS, 'documents-config-organisation.png'), fullPage: true });
		expect(errors).toEqual([]);
		await page.close();
	});

	it('edits and deletes a type after confirmation', async () => {
		const page = await admin.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${organisationId}/tools/document-templates`);
		const types = card(page, 'Document Types');
		const [first] = (await organisationLists()).documentTypes;
		await types.getByRole('button', { name: `Edit ${first!.name}`, exact: true }).click();
		const dialog = page.getByRole('dialog', { name: 'Edit Document Type' });
		await dialog.getByText('Make changes to the document type').waitFor();
		await dialog.getByPlaceholder('Type name').fill('Coordination Model');
		await dialog.getByRole('button', { name: 'Save Changes' }).click();
		await toast(page, 'Document type updated successfully');
		await types.getByText('Coordination Model', { exact: true }).waitFor();

		await types.getByRole('button', { name: 'Delete Coordination Model', exact: true }).click();
		const confirm = page.getByRole('alertdialog', { name: 'Delete Document Type' });
		await confirm.getByText('Are you sure you want to delete this document type? This action cannot be undone.').waitFor();
		await confirm.getByRole('button', { name: 'Delete' }).click();
		await toast(page, 'Document type deleted successfully');
		await types.getByText('Coordination Model', { exact: true }).waitFor({ state: 'detached' });
		expect((await organisationLists()).documentTypes.map((t) => t.id)).not.toContain(first!.id);
		expect(errors).toEqual([]);
		await page.close();
	});
});

describe('the project page', () => {
	it("uses the organisation's items in the project with the switches and Activate All", async () => {
		const page = await admin.newPage();
		const errors = watch(page);
		const activations: string[] = [];
		page.on('request', (request) => {
			if (request.url().includes('/api/documents/document-')) activations.push(new URL(request.url()).pathname);
		});
		await page.goto(`${service.url}/${organisationId}/${projectId}/tools/document-templates`);
		await page.getByText('Enable organisation-level templates for use in this project').waitFor();
		await page.getByRole('region', { name: 'Document Workflow Templates' }).getByText('No workflow templates').waitFor();

		const organisationTypes = (await projectLists()).orgDocumentTypes;
		expect(organisationTypes.length).toBeGreaterThan(1);
		expect(organisationTypes.every((t) => !t.isActive)).toBe(true);

		const orgTypes = card(page, 'Organisation Templates').getByRole('region', { name: 'Document Types' });
		await orgTypes.getByRole('button', { name: 'Activate All', exact: true }).click();
		await toast(page, 'All document types activated for this project');
		expect(activations.length).toBe(organisationTypes.length);
		for (const type of organisationTypes) expect(await orgTypes.getByRole('switch', { name: type.name }).getAttribute('aria-checked')).toBe('true');
		expect((await projectLists()).orgDocumentTypes.every((t) => t.isActive)).toBe(true);

		// Everything is active already: Activate All sends nothing.
		const done = page.locator('[data-sonner-toast]').filter({ hasText: 'All document types activated for this project' });
		await done.waitFor({ state: 'detached', timeout: 15_000 });
		activations.length = 0;
		await orgTypes.getByRole('button', { name: 'Activate All', exact: true }).click();
		await done.waitFor();
		expect(activations).toEqual([]);

		// One status by its switch.
		const orgStatuses = card(page, 'Organisation Templates').getByRole('region', { name: 'Document Statuses' });
		await orgStatuses.getByRole('switch', { name: 'For Coordination' }).click();
		await toast(page, 'Document status activated for this project');
		const statuses = (await projectLists()).orgDocumentStatuses;
		expect(statuses.filter((s) => s.isActive).map((s) => s.name)).toEqual(['For Coordination']);

		// The register's option lists now offer the activated items, marked as the organisation's.
		const options = await json<{ data: { documentTypes: { name: string; level: string }[]; documentStatuses: { name: string }[] } }>(
			await admin.request.get(`${service.url}/api/documents/templates/load-for-upload?organisationId=${organisationId}&projectId=${projectId}`)
		);
		expect(options.data.documentTypes.map((t) => t.name).sort()).toEqual(organisationTypes.map((t) => t.name).sort());
		expect(options.data.documentStatuses.map((s) => s.name)).toEqual(['For Coordination']);
		expect(errors).toEqual([]);
		await page.close();
	});

	it("adds the project's own type and deletes it", async () => {
		const page = await admin.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${organisationId}/${projectId}/tools/document-templates`);
		const own = page.getByRole('region', { name: 'Document Types', exact: true }).first();
		await own.getByRole('button', { name: 'Add Document Type' }).click();
		const dialog = page.getByRole('dialog', { name: 'Add Document Type' });
		await dialog.getByText('Create a new document type template for this project').waitFor();
		await dialog.getByPlaceholder('Type name').fill('Site Photo Sheet');
		await dialog.getByRole('button', { name: 'Add Document Type' }).click();
		await toast(page, 'Document type added successfully');
		await own.getByText('Site Photo Sheet', { exact: true }).waitFor();
		expect((await projectLists()).documentTypes.map((t) => t.name)).toEqual(['Site Photo Sheet']);

		await page.screenshot({ path: join(SCREENSHOTS, 'documents-config-project.png'), fullPage: true });

		await own.getByRole('button', { name: 'Delete Site Photo Sheet' }).click();
		await page.getByRole('alertdialog', { name: 'Delete Document Type' }).getByRole('button', { name: 'Delete' }).click();
		await toast(page, 'Document type deleted successfully');
		await own.getByText('Site Photo Sheet', { exact: true }).waitFor({ state: 'detached' });
		expect((await projectLists()).documentTypes).toEqual([]);
		expect(errors).toEqual([]);
		await page.close();
	});
});

describe('the personal page', () => {
	it('announces what is coming', async () => {
		const page = await admin.newPage();
		await page.goto(`${service.url}/settings/tools/documents`);
		await page.getByRole('heading', { name: 'Document Settings' }).waitFor();
		await page.getByText('Document settings coming soon. This will include:').waitFor();
		await page.getByText('Notification settings for document updates').waitFor();
		await page.close();
	});
});
