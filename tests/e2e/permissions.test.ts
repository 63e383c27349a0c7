/**
 * People and rights in the browser against the real service: an organisation administrator approves
 * an application to join, builds a project permission template in the editor and assigns it, and
 * keeps a distribution group of the project's people.
 */
import { execFile } from 'node:child_process';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { APIRequestContext, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serviceBinary, startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';

const run = promisify(execFile);
const PASSWORD = 'Sturdy-Beam7';
const OWNER = 'hana.host@example.com';
const APPLICANT = 'gil.glazier@example.com';

let service: RunningService;
let browser: Browser;
let owner: BrowserContext;
let applicant: BrowserContext;
let organisationId = '';
let projectId = '';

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

/** A verified account with a completed profile; the context holds its session. */
async function account(request: APIRequestContext, email: string, firstName: string, lastName: string): Promise<void> {
	expect((await request.post(`${service.url}/api/auth/signup`, { data: { email, password: PASSWORD } })).status()).toBe(200);
	const code = verificationCode(await newestMail(service.dataDir, email, /verification code is/));
	expect((await request.post(`${service.url}/api/auth/verify-email`, { data: { email, token: code } })).status()).toBe(200);
	await json(await request.post(`${service.url}/api/onboarding/profile`, { data: { firstName, lastName, complete: true } }));
}

async function createOrganisation(request: APIRequestContext, name: string, accountType: 'host' | 'guest'): Promise<string> {
	const answer = await json<{ data: { id: string } }>(
		await request.post(`${service.url}/api/organisations`, { data: { name, description: '', businessNumber: '', accountType } })
	);
	return answer.data.id;
}

/** Chooses an option of one of the page's pickers. */
async function choose(page: Page, trigger: ReturnType<Page['locator']>, option: string | RegExp): Promise<void> {
	await trigger.click();
	await page.getByRole('option', { name: option }).click();
}

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });

	owner = await browser.newContext({ viewport: { width: 1280, height: 900 }, colorScheme: 'light' });
	await account(owner.request, OWNER, 'Hana', 'Host');
	organisationId = await createOrganisation(owner.request, 'Harbour Build Co', 'host');
	// The organisation's default sets, the permission templates among them.
	await json(await owner.request.post(`${service.url}/api/tool-defaults`, { data: { organisationId } }));
	const project = await json<{ projectId: string }>(
		await owner.request.post(`${service.url}/api/add-project`, { data: { name: 'Pier Four', organisationId } })
	);
	projectId = project.projectId;

	applicant = await browser.newContext({ viewport: { width: 1280, height: 900 } });
	await account(applicant.request, APPLICANT, 'Gil', 'Glazier');
	const guestOrganisationId = await createOrganisation(applicant.request, 'Gil Glazing', 'guest');
	// A person of another company on the project, with no project template yet.
	await run(serviceBinary(), [
		'admin',
		'add-project-member',
		'--email',
		APPLICANT,
		'--project',
		projectId,
		'--organisation',
		guestOrganisationId,
		'--data-dir',
		service.dataDir
	]);
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('user applications', () => {
	it('an application to join is approved with a template, and the person is then a member', async () => {
		await json(
			await applicant.request.post(`${service.url}/api/organisations/join`, { data: { organisationId, message: 'We glaze the tower facades.' } })
		);

		const page = await owner.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${organisationId}/user-applications`);
		await page.getByRole('heading', { name: 'User Applications' }).waitFor();
		expect(await page.title()).toBe('User Applications | Harbour Build Co | Brenso');
		const row = page.getByRole('row').filter({ has: page.getByTestId('application-row').filter({ hasText: 'Gil Glazier' }) });
		await row.waitFor();
		await expect.poll(() => row.innerText()).toMatch(/User Request[\s\S]*Message: We glaze the tower facades\.[\s\S]*Pending/);
		await page.getByText('1 application(s) total').waitFor();
		const navItem = page.getByTestId('sidebar').getByRole('link', { name: /User Applications/ });
		await expect.poll(() => navItem.innerText()).toMatch(/User Applications\s*1/);
		await page.screenshot({ path: join(SCREENSHOTS, 'permissions-applications.png'), fullPage: true });

		await row.getByRole('button', { name: 'Approve' }).click();
		const dialog = page.getByRole('dialog', { name: 'Add Gil Glazier to Harbour Build Co' });
		await dialog.waitFor();
		await dialog.getByText("User's Message:").waitFor();
		await dialog.getByText('Limited Access Warning').waitFor();
		const templates = await json<{ permissionTemplates: { id: string; name: string }[] }>(
			await owner.request.get(`${service.url}/api/organisation/${organisationId}/user-applications`)
		);
		const template = templates.permissionTemplates.find((t) => !/owner/i.test(t.name));
		expect(template, 'the default set gives the organisation a template besides the owner one').toBeTruthy();
		await choose(page, dialog.locator('#approve-template'), new RegExp(`^${template!.name}`));
		await dialog.getByText('Limited Access Warning').waitFor({ state: 'detached' });
		await dialog.getByLabel('Response Message (Optional)').fill('Welcome aboard.');
		const approval = page.waitForRequest((request) => request.url().endsWith('/user-applications/approve'));
		await dialog.getByRole('button', { name: 'Approve Application' }).click();
		expect((await approval).postDataJSON()).toEqual({
			applicationId: expect.any(String),
			permissionTemplateId: template!.id,
			adminResponse: 'Welcome aboard.'
		});
		await dialog.waitFor({ state: 'detached' });
		await expect.poll(() => row.innerText()).toMatch(/Approved[\s\S]*Reviewed/);
		expect(await row.getByRole('button', { name: 'Approve' }).count()).toBe(0);
		// The sidebar's pending count is read again with the page data.
		await expect.poll(() => navItem.innerText()).toBe('User Applications');

		const mine = await json<{ applications: { organisationId: string; status: string; adminResponse: string }[] }>(
			await applicant.request.get(`${service.url}/api/user/applications`)
		);
		expect(mine.applications.find((a) => a.organisationId === organisationId)).toMatchObject({
			status: 'approved',
			adminResponse: 'Welcome aboard.'
		});
		const memberships = await json<{ organisations: { organisationId: string }[] }>(
			await applicant.request.get(`${service.url}/api/organisations/user`)
		);
		expect(memberships.organisations.map((m) => m.organisationId)).toContain(organisationId);
		expect(errors).toEqual([]);
		await page.close();
	});
});

describe('permission templates', () => {
	it('shows the organisation templates with their shares of the catalogue', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${organisationId}/permissions`);
		await page.getByRole('heading', { name: 'Organisation Permission Templates' }).waitFor();
		expect(await page.title()).toBe('Permissions | Brenso');
		await page.getByRole('heading', { name: 'Project Permission Templates' }).waitFor();
		await page.getByRole('heading', { name: 'User Template Assignments' }).waitFor();
		const cards = page.getByTestId('template-card');
		await cards.first().waitFor();
		const texts = await page.getByText(/^\d+% of permissions enabled$/).allInnerTexts();
		expect(texts.length).toBeGreaterThan(0);
		// The owner template holds everything and does not open.
		const ownerCard = page.getByRole('button', { name: /owner/i }).first();
		expect(await ownerCard.getAttribute('aria-disabled')).toBe('true');
		await ownerCard.click({ force: true });
		expect(await page.getByTestId('template-editor').count()).toBe(0);
		await page.screenshot({ path: join(SCREENSHOTS, 'permissions-organisation.png'), fullPage: true });
		expect(errors).toEqual([]);
		await page.close();
	});

	it('creates a project template in the editor and assigns it, which the next request of that person honours', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${organisationId}/${projectId}/permissions`);
		await page.getByRole('heading', { name: 'Project Permissions' }).waitFor();

		await page.getByRole('button', { name: 'Add Permission Template' }).click();
		const editor = page.getByTestId('template-editor');
		await editor.getByRole('heading', { name: 'Add Project Template' }).waitFor();
		await editor.getByText('Create a new permission template for this project.').waitFor();
		const create = editor.getByRole('button', { name: 'Create Template' });
		expect(await create.isDisabled()).toBe(true);
		await editor.getByLabel('Template Name').fill('Site Reviewer');
		await editor.getByLabel('Description (Optional)').fill('Reads drawings and mail on site');
		await choose(page, editor.locator('#template-icon'), 'HardHat');
		await editor.getByLabel('View the project directory').check();
		await editor.getByLabel('Read project mail').check();
		// Toggle All selects a whole category, and a second press clears it again.
		const documents = editor.getByRole('button', { name: 'Toggle All Documents' });
		await documents.click();
		await documents.click();
		expect(await editor.getByLabel('View the document register').isChecked()).toBe(false);
		await documents.click();
		expect(await editor.getByLabel('Upload and register documents').isChecked()).toBe(true);
		await page.screenshot({ path: join(SCREENSHOTS, 'permissions-template-editor.png') });

		const created = page.waitForResponse((response) => response.url().endsWith('/api/permissions/template/project'));
		await create.click();
		const answer = await created;
		const sent = answer.request().postDataJSON() as { permissions: { id: string; value: boolean }[]; projectId: string; scope: string };
		expect([sent.scope, sent.projectId]).toEqual(['project', projectId]);
		expect(sent.permissions.every((p) => p.value === true)).toBe(true);
		const templateId = ((await answer.json()) as { templateId: string }).templateId;
		await page.getByText('Project template created successfully').waitFor();
		const card = page.getByTestId('template-card').filter({ hasText: 'Site Reviewer' });
		await card.waitFor();
		expect(await card.getAttribute('data-template-id')).toBe(templateId);

		// The person of the other company gets the new template.
		const row = page.getByTestId('assignment-row').filter({ hasText: APPLICANT });
		await row.waitFor();
		const assigned = page.waitForResponse((response) => response.url().endsWith('/api/permissions/project/user-template'));
		await choose(page, row.getByRole('combobox'), 'Site Reviewer');
		const assignment = await assigned;
		expect(assignment.status()).toBe(200);
		expect(await assignment.json()).toMatchObject({ success: true });
		expect(assignment.request().postDataJSON()).toEqual({ userId: expect.any(String), templateId });
		await page.getByText('User template updated successfully').waitFor();
		await expect.poll(() => row.innerText()).toContain('Site Reviewer');

		const layout = await json<{ projectPermissions: Record<string, string[]> }>(
			await applicant.request.get(`${service.url}/api/project/${organisationId}/${projectId}/layout`)
		);
		expect(layout.projectPermissions.documents).toEqual(expect.arrayContaining(['can_view_documents', 'can_upload_documents']));
		expect(layout.projectPermissions.mail).toEqual(['can_view_mail']);
		expect(layout.projectPermissions.contracts ?? []).toEqual([]);
		await page.screenshot({ path: join(SCREENSHOTS, 'permissions-project.png'), fullPage: true });

		// Renaming follows into the assignments; deleting takes the template from its holder.
		await page.getByRole('button', { name: 'Rename Site Reviewer' }).click();
		const rename = page.getByRole('dialog', { name: 'Rename Template' });
		await rename.getByLabel('Template Name').fill('Site Inspector');
		await rename.getByRole('button', { name: 'Save' }).click();
		await page.getByText('Template renamed successfully').waitFor();
		await expect.poll(() => row.innerText()).toContain('Site Inspector');
		await page.getByRole('button', { name: 'Delete Site Inspector' }).click();
		await page.getByRole('alertdialog', { name: 'Delete Template' }).getByRole('button', { name: 'Delete' }).click();
		await page.getByText('Template deleted successfully').waitFor();
		await card.waitFor({ state: 'detached' });
		await expect.poll(() => row.innerText()).toContain('Select template');
		const after = await json<{ projectPermissions: Record<string, string[]> }>(
			await applicant.request.get(`${service.url}/api/project/${organisationId}/${projectId}/layout`)
		);
		expect(after.projectPermissions).toEqual({});
		expect(errors).toEqual([]);
		await page.close();
	});
});

describe('distribution groups', () => {
	it('creates a group, adds project people to it and removes one, keeping the count', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${organisationId}/${projectId}/directory/distribution-groups`);
		await page.getByRole('heading', { name: 'Distribution Groups', exact: true }).waitFor();
		expect(await page.title()).toBe('Distribution Groups | Brenso');
		await page.getByText('No distribution groups yet').waitFor();

		await page.getByRole('button', { name: 'Create Group' }).click();
		const create = page.getByRole('dialog', { name: 'Create Distribution Group' });
		await create.getByRole('button', { name: 'Create Group' }).click();
		await create.getByText('Group name is required').waitFor();
		await create.getByLabel('Name').fill('  Facade team ');
		await create.getByLabel('Description (Optional)').fill('Glazing and cladding');
		await create.getByRole('button', { name: 'Create Group' }).click();
		await create.waitFor({ state: 'detached' });
		const card = page.getByTestId('group-card').filter({ hasText: 'Facade team' });
		await card.waitFor();

		await page.getByRole('button', { name: 'Add members to Facade team' }).click();
		const add = page.getByRole('dialog', { name: 'Add Members to "Facade team"' });
		await add.getByRole('button', { name: 'Add 0 Member(s)' }).click();
		await page.getByText('Please select at least one user').waitFor();
		await add.getByLabel('Hana Host').click();
		await add.getByLabel('Gil Glazier').click();
		await add.getByRole('button', { name: 'Add 2 Member(s)' }).click();
		await add.waitFor({ state: 'detached' });
		await expect.poll(() => page.getByTestId('member-count').first().innerText()).toBe('2 members');
		await page.screenshot({ path: join(SCREENSHOTS, 'permissions-distribution-groups.png'), fullPage: true });

		await page.getByRole('button', { name: 'Show members' }).click();
		await page.getByRole('button', { name: 'Remove Gil Glazier from Facade team' }).click();
		await expect.poll(() => page.getByTestId('member-count').first().innerText()).toBe('1 member');
		expect(await page.getByText('Gil Glazier').count()).toBe(0);
		expect(errors).toEqual([]);
		await page.close();
	});
});
