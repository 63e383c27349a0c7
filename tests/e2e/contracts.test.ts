/**
 * Contracts end to end, against the real service: a project without contract settings shows the
 * set-up card; "Create Defaults" makes the types and statuses; a contract with a contracted
 * subcontractor, a contact and a three-level schedule of values is created; the register lists it
 * with its schedule total under its classification; and it is deleted from the register.
 */
import { mkdir } from 'node:fs/promises';
import type { APIRequestContext, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';

const PASSWORD = 'Sturdy-Beam7';
const OWNER = 'cora.contracts@example.com';
const TITLE = 'Harbour piling works';

let service: RunningService;
let browser: Browser;
let owner: BrowserContext;
const ids = { organisationId: '', projectId: '', subcontractorId: '' };

function watch(page: Page): string[] {
	const errors: string[] = [];
	page.on('pageerror', (error) => errors.push(error.message));
	if (process.env.E2E_DEBUG) page.on('console', (message) => console.log(`[page] ${message.text()}`));
	return errors;
}

async function post(request: APIRequestContext, path: string, data: unknown): Promise<unknown> {
	const answer = await request.post(`${service.url}${path}`, { data });
	expect(answer.status(), `${path}: ${await answer.text()}`).toBe(200);
	return answer.json();
}

const projectPath = (rest: string) => `${service.url}/${ids.organisationId}/${ids.projectId}/${rest}`;

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
	owner = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme: 'light' });
	const request = owner.request;
	await post(request, '/api/auth/signup', { email: OWNER, password: PASSWORD });
	const code = verificationCode(await newestMail(service.dataDir, OWNER, /verification code is/));
	await post(request, '/api/auth/verify-email', { email: OWNER, token: code });
	await post(request, '/api/onboarding/profile', { firstName: 'Cora', lastName: 'Contracts', complete: true });
	const organisation = (await post(request, '/api/organisations', {
		name: 'Harbour Build Co',
		description: '',
		businessNumber: '',
		accountType: 'host'
	})) as { data: { id: string } };
	ids.organisationId = organisation.data.id;
	const project = (await post(request, '/api/add-project', { name: 'Riverside Towers', organisationId: ids.organisationId })) as {
		projectId: string;
	};
	ids.projectId = project.projectId;

	const people = await request.get(`${service.url}/api/project/${ids.organisationId}/${ids.projectId}/directory/people`);
	const templates = ((await people.json()) as { directory: { projectPermissionTemplates: { id: string }[] } }).directory.projectPermissionTemplates;
	const subcontractor = (await post(request, '/api/directory/organisations/create-with-director', {
		organisationName: 'Deep Piling Pty Ltd',
		organisationDescription: 'Piling',
		businessNumber: '',
		discipline: 'Civil',
		directorEmail: 'dee.rector@example.com',
		directorFirstName: 'Dee',
		directorLastName: 'Rector',
		directorJobTitle: 'Director',
		projectId: ids.projectId,
		projectPermissionTemplateId: templates[0]!.id
	})) as { organisationId: string };
	ids.subcontractorId = subcontractor.organisationId;
}, 120_000);

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

/** Adds a row through the schedule editor: the new row opens for editing; "Done" completes it. */
async function completeRow(page: Page, fields: { description: string; quantity?: string; unit?: string; rate?: string }): Promise<void> {
	const editing = page.getByRole('row').filter({ has: page.getByRole('button', { name: 'Done' }) });
	await editing.getByRole('textbox', { name: 'Description' }).fill(fields.description);
	if (fields.quantity !== undefined) await editing.getByRole('textbox', { name: 'Quantity' }).fill(fields.quantity);
	if (fields.unit !== undefined) await editing.getByRole('textbox', { name: 'Unit' }).fill(fields.unit);
	if (fields.rate !== undefined) await editing.getByRole('textbox', { name: 'Rate' }).fill(fields.rate);
	await editing.getByRole('button', { name: 'Done' }).click();
	await page.getByRole('row', { name: new RegExp(fields.description) }).waitFor();
}

async function pick(page: Page, field: string, option: RegExp | null): Promise<void> {
	await page.locator(`#${field}`).click();
	const choice = option ? page.getByRole('option', { name: option }) : page.getByRole('option').first();
	await choice.click();
}

describe('contracts', () => {
	it('sets up the project, creates a contract with a three-level schedule, lists it and deletes it', async () => {
		const page = await owner.newPage();
		const errors = watch(page);

		// No contract types or statuses yet: the set-up card stands in for the form.
		await page.goto(projectPath('contracts/create'));
		await page.getByRole('heading', { name: 'Contracts Settings Required' }).waitFor();
		await page.getByRole('button', { name: 'Create Defaults' }).click();
		const confirm = page.getByRole('alertdialog', { name: 'Create Default Contracts Settings' });
		await confirm.waitFor();
		await confirm.getByRole('button', { name: 'Create Settings' }).click();
		await page.getByText('Contract settings created for this project').waitFor();
		await page.getByRole('heading', { name: 'Basic Information' }).waitFor();

		// Checks run as the fields change.
		await page.locator('#title').fill('H');
		await page.getByText('Title must be at least 2 characters.', { exact: true }).waitFor();
		await page.locator('#claimStartingNumber').fill('1.5');
		await page.getByText('Claim starting number must be a positive whole number').waitFor();
		await page.locator('#claimStartingNumber').fill('1');
		await page.locator('#title').fill(TITLE);
		expect(await page.getByText('Title must be at least 2 characters.', { exact: true }).count()).toBe(0);

		await pick(page, 'contractTypeId', null);
		await pick(page, 'contractStatusId', null);
		await expect(page.getByText('Select a contracted organisation first to choose contacts.').isVisible()).resolves.toBe(true);
		await pick(page, 'contractedOrganisationId', /Deep Piling/);
		await pick(page, 'contactIds', /Dee Rector/);
		await page.keyboard.press('Escape');
		await page.getByRole('list', { name: 'Chosen contacts' }).getByText('Dee Rector').waitFor();

		// Section › subsection › item, beside the first line the form starts with.
		await page.getByRole('button', { name: 'Add Section' }).click();
		await completeRow(page, { description: 'Substructure' });
		await page
			.getByRole('row', { name: /Substructure/ })
			.getByRole('button', { name: 'Add new section' })
			.click();
		await completeRow(page, { description: 'Piling' });
		await page
			.getByRole('row', { name: /Piling/ })
			.getByRole('button', { name: 'Add new item' })
			.click();
		await completeRow(page, { description: 'Bored piles', quantity: '12', unit: 'ea', rate: '1250.50' });
		await page.screenshot({ path: `${SCREENSHOTS}/contracts-create.png`, fullPage: true });

		await page.getByRole('button', { name: 'Save Contract' }).click();
		await page.waitForURL(/\/contracts\/[^/]+\/progressclaims$/);
		const contractPath = new URL(page.url()).pathname.replace(/\/progressclaims$/, '');

		// Every page under the contract has its header and tabs; the host sees Settings too.
		await page.goto(`${service.url}${contractPath}/contractdetails`);
		const header = page.getByTestId('contract-header');
		await header.getByRole('heading', { name: TITLE }).waitFor();
		await expect(header.textContent()).resolves.toMatch(/Status:\s*\S.*Type:\s*\S.*Contracted:\s*Deep Piling Pty Ltd/);
		const tabs = page.getByRole('navigation', { name: 'Contract sections' });
		await expect(tabs.getByRole('link').allTextContents()).resolves.toEqual(['Progress Claims', 'Variations', 'Contract Details', 'Settings']);
		await expect(tabs.getByRole('link', { name: 'Contract Details' }).getAttribute('aria-current')).resolves.toBe('page');
		await page.getByText('Contract details are not available yet.').waitFor();
		await tabs.getByRole('link', { name: 'Variations' }).click();
		await page.getByText('Variations are not available yet.').waitFor();
		await page.screenshot({ path: `${SCREENSHOTS}/contracts-layout.png` });

		// The register lists it under cost contracts with the stored schedule total (12 × 1,250.50).
		await page.goto(projectPath('contracts/register'));
		await page.getByRole('heading', { name: 'Contracts Register' }).waitFor();
		const row = page.getByRole('row', { name: new RegExp(TITLE) });
		await row.waitFor();
		await row.getByText('$15,006').waitFor();
		await row.getByText('Deep Piling Pty Ltd').waitFor();
		await expect(page.getByTestId('table-footer').textContent()).resolves.toContain('$15,006');
		await page.screenshot({ path: `${SCREENSHOTS}/contracts-register.png`, fullPage: true });

		await page.getByRole('button', { name: 'Revenue Contracts' }).click();
		await page.getByText('No results.').waitFor();
		await expect(page.getByTestId('table-footer').textContent()).resolves.toContain('$0');
		await page.getByRole('button', { name: 'Cost Contracts' }).click();
		await row.waitFor();

		// Deleting asks first, then the register reloads without it.
		await row.getByRole('button', { name: 'Open menu' }).click();
		await page.getByRole('menuitem', { name: 'Delete Contract' }).click();
		const dialog = page.getByRole('alertdialog', { name: 'Delete Contract' });
		await dialog.getByText('Contracts with approved progress claims or variations cannot be deleted.').waitFor();
		await dialog.getByRole('button', { name: 'Delete Contract' }).click();
		await page.getByText('No results.').waitFor();
		expect(await page.getByRole('row', { name: new RegExp(TITLE) }).count()).toBe(0);

		expect(errors).toEqual([]);
		await page.close();
	});
});
