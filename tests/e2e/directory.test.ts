/**
 * The directory end to end: a host administrator invites a new person into a project, who signs up
 * through the mailed link with the address fixed and lands in the project; a member without the
 * right to add people finds the add buttons disabled and is refused by the service; the lists, the
 * details sheet and the organisation wizard on screen.
 */
import { execFile } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { APIRequestContext, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serviceBinary, startService, type RunningService } from '../support/service';
import { SCREENSHOTS, decodeBody, launchBrowser, newestMail, verificationCode } from './auth-support';

const run = promisify(execFile);
const PASSWORD = 'Sturdy-Beam7';
const HOST = 'hana.host@example.com';
const NEWCOMER = 'nia.new@example.com';
const VIEWER = 'vic.viewer@example.com';
const ORGANISATION = 'Harbour Build Co';
const PROJECT = 'Riverside Towers';
const OWNER_TEMPLATE = 'Project Owner';
const VIEWER_TEMPLATE = 'Site Viewer';

let service: RunningService;
let browser: Browser;
let host: BrowserContext;
const ids = { organisationId: '', projectId: '' };

function watch(page: Page): string[] {
	const errors: string[] = [];
	page.on('pageerror', (error) => errors.push(error.message));
	if (process.env.E2E_DEBUG) page.on('console', (message) => console.log(`[page] ${message.text()}`));
	return errors;
}

/** A verified account with a name, signed in on the context. */
async function signUpByApi(request: APIRequestContext, email: string, firstName: string, lastName: string): Promise<void> {
	expect((await request.post(`${service.url}/api/auth/signup`, { data: { email, password: PASSWORD } })).status()).toBe(200);
	const code = verificationCode(await newestMail(service.dataDir, email, /verification code is/));
	expect((await request.post(`${service.url}/api/auth/verify-email`, { data: { email, token: code } })).status()).toBe(200);
	const profile = await request.post(`${service.url}/api/onboarding/profile`, { data: { firstName, lastName, complete: true } });
	expect(profile.status()).toBe(200);
}

/** Picks an entry of one of the page's pickers. */
async function choose(page: Page, pickerId: string, entry: string | RegExp): Promise<void> {
	await page.locator(`#${pickerId}`).click();
	await page.getByRole('option', { name: entry }).click();
}

const peoplePath = () => `/${ids.organisationId}/${ids.projectId}/directory/people`;

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });

	host = await browser.newContext({ viewport: { width: 1360, height: 860 }, colorScheme: 'light' });
	await signUpByApi(host.request, HOST, 'Hana', 'Host');
	const organisation = await host.request.post(`${service.url}/api/organisations`, {
		data: { name: ORGANISATION, description: '', businessNumber: '', accountType: 'host' }
	});
	expect(organisation.status()).toBe(200);
	ids.organisationId = ((await organisation.json()) as { data: { id: string } }).data.id;
	const project = await host.request.post(`${service.url}/api/add-project`, { data: { name: PROJECT, organisationId: ids.organisationId } });
	expect(project.status()).toBe(200);
	ids.projectId = ((await project.json()) as { projectId: string }).projectId;
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('inviting a new person into a project', () => {
	it('creates the account, mails the link, and the person signs up with the address fixed and sees the project', async () => {
		const page = await host.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${ids.organisationId}/${ids.projectId}/directory`);
		await page.waitForURL((url) => url.pathname === peoplePath());
		await page.getByRole('heading', { name: 'Project Directory' }).waitFor();
		await page.getByRole('row', { name: /Hana Host/ }).waitFor();

		await page.getByRole('button', { name: 'Create Account' }).click();
		const dialog = page.getByRole('dialog', { name: 'Create Account & Add to Project' });
		await dialog.waitFor();
		const email = dialog.getByLabel('Email Address');
		await dialog.getByText("Enter user's email to lookup existing users").waitFor();
		await email.fill(NEWCOMER);
		await dialog.getByText('New person - please provide details').waitFor();
		expect(await dialog.getByRole('button', { name: 'Create & Add' }).isDisabled()).toBe(true);
		await dialog.getByLabel('First Name').fill('Nia');
		await dialog.getByLabel('Last Name').fill('New');
		await dialog.getByLabel('Job Title').fill('Site Engineer');
		await choose(page, 'create-account-organisation', ORGANISATION);
		await choose(page, 'create-account-template', OWNER_TEMPLATE);
		// The preview beside the picker counts each category's permissions.
		const preview = dialog.getByTestId('template-preview');
		await preview
			.getByText(/^\d+\/\d+ enabled$/)
			.first()
			.waitFor();
		await preview.getByRole('button', { name: 'View all permissions' }).click();
		await preview.getByText('Add people to the project').waitFor();
		await dialog.getByRole('button', { name: 'Create & Add' }).click();

		// The list comes back with the new person and the service's message, and the address loses it.
		await dialog.waitFor({ state: 'detached' });
		await page.getByRole('row', { name: /Nia New/ }).waitFor();
		await page.waitForURL((url) => url.pathname === peoplePath() && !url.searchParams.has('success'));
		expect(errors).toEqual([]);

		const mail = decodeBody(await newestMail(service.dataDir, NEWCOMER, /invite=/));
		const token = /\/auth\?invite=([A-Za-z0-9_-]+)/.exec(mail)?.[1];
		expect(token).toBeTruthy();

		const newcomer = await browser.newContext({ viewport: { width: 1280, height: 820 } });
		const invited = await newcomer.newPage();
		const invitedErrors = watch(invited);
		await invited.goto(`${service.url}/auth?invite=${token}`);
		const address = invited.getByLabel('Email');
		await address.waitFor();
		expect(await address.inputValue()).toBe(NEWCOMER);
		expect(await address.getAttribute('readonly')).not.toBeNull();
		expect(await invited.getByLabel('First Name').inputValue()).toBe('Nia');
		await invited.locator('#password').fill('short');
		await invited.getByRole('button', { name: 'Sign up' }).click();
		await invited.getByText('Password must be at least 8 characters').waitFor();
		await invited.locator('#password').fill(PASSWORD);
		await invited.getByRole('button', { name: 'Sign up' }).click();
		await invited.waitForURL((url) => url.pathname.startsWith(`/${ids.organisationId}/${ids.projectId}`));
		await invited.getByText(PROJECT).first().waitFor();
		expect(invitedErrors).toEqual([]);

		// The link is spent.
		await invited.goto(`${service.url}/auth?invite=${token}`);
		await invited.getByText('Invitation not found or expired').waitFor();
		await newcomer.close();
		await page.close();
	});
});

describe('a member who may not add people', () => {
	it('sees the list with the add buttons disabled, and the service refuses the call made directly', async () => {
		// A project template that may see the directory and nothing more.
		const catalogue = (await (await host.request.get(`${service.url}/api/permissions/project`)).json()) as {
			permissions: { id: string; name: string }[];
		};
		const view = catalogue.permissions.find((permission) => permission.name === 'can_view_directory');
		expect(view).toBeTruthy();
		const template = await host.request.post(`${service.url}/api/permissions/template/project`, {
			data: {
				name: VIEWER_TEMPLATE,
				description: 'Sees the directory',
				icon: 'Eye',
				organisationId: ids.organisationId,
				projectId: ids.projectId,
				scope: 'project',
				permissions: [{ id: view!.id, value: true }]
			}
		});
		expect(template.status()).toBe(200);

		const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
		await signUpByApi(context.request, VIEWER, 'Vic', 'Viewer');
		await run(serviceBinary(), [
			'admin',
			'add-project-member',
			'--email',
			VIEWER,
			'--project',
			ids.projectId,
			'--organisation',
			ids.organisationId,
			'--template',
			VIEWER_TEMPLATE,
			'--data-dir',
			service.dataDir
		]);
		const page = await context.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}${peoplePath()}`);
		await page.getByRole('heading', { name: 'Project Directory' }).waitFor();
		await page.getByRole('row', { name: /Nia New/ }).waitFor();
		// Without the right to remove people the rows cannot be selected for a bulk removal.
		expect(await page.getByRole('checkbox').count()).toBe(0);
		expect(await page.getByRole('button', { name: 'Add Existing People' }).isDisabled()).toBe(true);
		expect(await page.getByRole('button', { name: 'Create Account' }).isDisabled()).toBe(true);

		const refused = await context.request.post(`${service.url}/api/directory/${ids.projectId}/users/create-and-add`, {
			data: {
				email: 'sneaky@example.com',
				firstName: 'Sneaky',
				lastName: '',
				jobTitle: '',
				organisationId: ids.organisationId,
				projectPermissionTemplateId: 'any'
			}
		});
		expect(refused.status()).toBe(403);
		expect(((await refused.json()) as { error?: string }).error).toBeTruthy();
		expect(errors).toEqual([]);
		await context.close();
	});
});

describe('the directory on screen', () => {
	it('shows the organisation directory, the project people with a person’s details, and the organisation wizard', async () => {
		const page = await host.newPage();
		const errors = watch(page);

		await page.goto(`${service.url}/${ids.organisationId}/directory`);
		await page.getByRole('heading', { name: 'Organisation Directory' }).waitFor();
		await page.getByRole('row', { name: /Hana Host/ }).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'directory-organisation.png') });

		await page.goto(`${service.url}${peoplePath()}`);
		const row = page.getByRole('row', { name: /Nia New/ });
		await row.getByRole('button', { name: 'Open menu' }).click();
		await page.getByRole('menuitem', { name: 'View' }).click();
		const card = page.getByTestId('person-card');
		await card.getByText('Site Engineer').waitFor();
		await card.getByText(ORGANISATION).waitFor();
		await card.getByTestId('template-permissions').getByText('Directory', { exact: true }).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'directory-project-people-details.png') });
		await page.keyboard.press('Escape');
		await card.waitFor({ state: 'detached' });

		await page.getByRole('button', { name: 'Create Account' }).click();
		await page.getByRole('button', { name: 'Create a new one' }).click();
		const wizard = page.getByTestId('create-organisation-wizard');
		await wizard.waitFor();
		await wizard.getByLabel('Organisation Name').fill('Steel Frame Partners');
		await wizard.getByLabel('Business Number').fill('12');
		await wizard.locator('#wizard-director-email').fill('sam.steel@example.com');
		await wizard.getByText('New user - please provide details').waitFor();
		await wizard.locator('#wizard-director-first-name').fill('Sam');
		await wizard.locator('#wizard-director-last-name').fill('Steel');
		await choose(page, 'wizard-director-template', OWNER_TEMPLATE);
		await wizard.getByLabel('Organisation Name').scrollIntoViewIfNeeded();
		await page.screenshot({ path: join(SCREENSHOTS, 'directory-create-organisation.png') });
		await wizard.getByRole('button', { name: 'Create & Continue' }).click();
		await wizard.getByText('Business number must be at least 3 characters').waitFor();
		await wizard.getByLabel('Business Number').fill('');
		await wizard.getByRole('button', { name: 'Create & Continue' }).click();

		await wizard.getByText('Add Additional Accounts (Optional)').waitFor();
		await wizard.locator('#wizard-account-email').fill('ivy.iron@example.com');
		await wizard.locator('#wizard-account-first-name').fill('Ivy');
		await choose(page, 'wizard-account-template', OWNER_TEMPLATE);
		await wizard.getByRole('button', { name: 'Add Account' }).click();
		await wizard.getByText('Added Accounts (1)').waitFor();
		await wizard.getByRole('button', { name: 'Review & Confirm' }).click();
		await wizard.getByText('Additional Accounts (1)').waitFor();
		await wizard.getByRole('button', { name: 'Confirm & Create' }).click();
		await wizard.getByText('Setup Complete').waitFor();
		await wizard.getByText('Accounts Created (1)').waitFor();
		await wizard.getByRole('button', { name: 'Done' }).click();
		await page.getByText('Organisation "Steel Frame Partners" created successfully').waitFor();
		await page.getByRole('row', { name: /Sam Steel/ }).waitFor();
		await page.getByRole('row', { name: /Ivy/ }).waitFor();

		// The organisations of the project, with their members on hover, and one organisation's details.
		await page.goto(`${service.url}/${ids.organisationId}/${ids.projectId}/directory/organisations`);
		await page.getByRole('heading', { name: 'Member Organisations' }).waitFor();
		await page
			.getByRole('row', { name: /Steel Frame Partners/ })
			.getByText('2 members')
			.hover();
		await page.getByRole('button', { name: /Ivy/ }).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'directory-project-organisations.png') });
		await page.getByRole('button', { name: /^Steel Frame Partners/ }).click();
		const organisationCard = page.getByTestId('organisation-card');
		await organisationCard.getByText('Project Members (2)').waitFor();
		await organisationCard.getByRole('link', { name: /Sam Steel/ }).click();
		await page.waitForURL((url) => url.pathname === peoplePath() && !url.searchParams.has('userId'));
		await page.getByTestId('person-card').getByText('sam.steel@example.com').first().waitFor();

		// Adding existing people starts from a search; people already in the project show a check mark.
		await page.goto(`${service.url}${peoplePath()}/add`);
		await page.getByText('Search to find users').waitFor();
		await page.getByPlaceholder('Search').fill('nia');
		const nia = page.getByRole('row', { name: /Nia New/ });
		await nia.getByRole('button', { name: 'In project' }).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'directory-add-people-to-project.png') });

		// The organisation's add screen offers the project's people from other companies.
		await page.goto(`${service.url}/${ids.organisationId}/directory/add`);
		await page.getByRole('heading', { name: 'Add People to Organisation' }).waitFor();
		await page
			.getByRole('row', { name: /Sam Steel/ })
			.getByText('Steel Frame Partners')
			.first()
			.waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'directory-add-people-to-organisation.png') });
		const download = page.waitForEvent('download');
		await page.getByRole('button', { name: 'Export CSV' }).click();
		const file = await download;
		expect(file.suggestedFilename()).toBe('directory_users.csv');
		const csv = await readFile((await file.path())!, 'utf8');
		expect(csv.split('\n')[0]).toBe('id,firstName,lastName,email,avatarUrl,organisation,organisationMemberships,dateCreated');
		expect(csv).toContain('"sam.steel@example.com"');
		await page.getByRole('button', { name: 'Add Ivy' }).click();
		await page.getByText('User added to organisation successfully').waitFor();
		await page.getByRole('row', { name: /Ivy/ }).waitFor({ state: 'detached' });
		await page.goto(`${service.url}/${ids.organisationId}/directory`);
		await page.getByRole('row', { name: /Ivy/ }).waitFor();

		// Removing from the project: one person from the row menu after a confirmation, one in bulk.
		await page.goto(`${service.url}${peoplePath()}`);
		await page
			.getByRole('row', { name: /Vic Viewer/ })
			.getByRole('button', { name: 'Open menu' })
			.click();
		await page.getByRole('menuitem', { name: 'Remove' }).click();
		const confirm = page.getByRole('alertdialog');
		await confirm.getByText('This action will remove Vic Viewer from this project. They will lose access to all project resources.').waitFor();
		await confirm.getByRole('button', { name: 'Remove User' }).click();
		await page.getByText('User Vic Viewer removed from project').waitFor();
		await page.getByRole('row', { name: /Vic Viewer/ }).waitFor({ state: 'detached' });
		await page.getByRole('row', { name: /Ivy/ }).getByRole('checkbox').click();
		await page.getByRole('button', { name: 'Delete 1 user' }).click();
		await page.getByRole('row', { name: /Ivy/ }).waitFor({ state: 'detached' });
		await page.reload();
		await page.getByRole('row', { name: /Nia New/ }).waitFor();
		expect(await page.getByRole('row', { name: /Ivy|Vic Viewer/ }).count()).toBe(0);
		expect(errors).toEqual([]);
		await page.close();
	});
});
