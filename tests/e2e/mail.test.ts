/**
 * Issuing drawings to another organisation by mail, end to end against the real service: the host
 * sets mail up from the composer's prompt and issues two registered drawings from the register as
 * a transmittal to a consultant; the consultant, who could not see the drawings before, gets the
 * notification e-mail, signs in through its link, finds the mail in the inbox, sees the drawings in
 * the register and replies; the host changes the status of the first item and reads its history;
 * the transmittals matrix shows both revisions under the mail number for the consultant.
 */
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { promisify } from 'node:util';
import type { APIRequestContext, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { repoRoot, serviceBinary, startService, type RunningService } from '../support/service';
import { SCREENSHOTS, decodeBody, launchBrowser, newestMail, verificationCode } from './auth-support';

const run = promisify(execFile);
const PASSWORD = 'Sturdy-Beam7';
const HOST = 'hana.host@example.com';
const CORA = 'cora.consult@example.com';
const SUBJECT = 'Issue of ground and first floor plans';
const DRAWINGS = [
	{ number: 'DWG-A-101', title: 'Ground floor plan' },
	{ number: 'DWG-A-102', title: 'First floor plan' }
];

let service: RunningService;
let browser: Browser;
let host: BrowserContext;
/** Cora's own browser from the start: she signed up in it, so it holds her session. */
let coraEarly: BrowserContext;
/** Cora's browser when she follows the e-mail's link: nobody is signed in yet. */
let cora: BrowserContext;
const ids = { host: '', apex: '', project: '' };
/** The issued item and the reply, filled in as the scenario runs. */
const sent = { mailId: '', mailNumber: '', replyId: '' };

interface Option {
	id: string;
	name: string;
}

function watch(page: Page): string[] {
	const errors: string[] = [];
	page.on('pageerror', (error) => errors.push(error.message));
	if (process.env.E2E_DEBUG) {
		page.on('console', (message) => console.log(`[page] ${message.text()}`));
		page.on('response', async (response) => {
			if (response.url().includes('/api/') || response.request().method() !== 'GET')
				console.log(
					`[api] ${response.request().method()} ${response.url()} ${response.status()} ${(await response.text().catch(() => '')).slice(0, 400)}`
				);
		});
	}
	return errors;
}

async function ok(answer: Awaited<ReturnType<APIRequestContext['post']>>, what: string): Promise<unknown> {
	expect(answer.status(), `${what}: ${await answer.text()}`).toBe(200);
	return answer.json() as Promise<unknown>;
}

async function signUp(request: APIRequestContext, email: string, firstName: string, lastName: string): Promise<void> {
	await ok(await request.post(`${service.url}/api/auth/signup`, { data: { email, password: PASSWORD } }), 'signup');
	const code = verificationCode(await newestMail(service.dataDir, email, /verification code is/));
	await ok(await request.post(`${service.url}/api/auth/verify-email`, { data: { email, token: code } }), 'verify');
	await ok(await request.post(`${service.url}/api/onboarding/profile`, { data: { firstName, lastName, complete: true } }), 'profile');
}

async function createOrganisation(request: APIRequestContext, name: string, accountType: 'host' | 'guest'): Promise<string> {
	const answer = await request.post(`${service.url}/api/organisations`, { data: { name, description: '', businessNumber: '', accountType } });
	return ((await ok(answer, 'organisation')) as { data: { id: string } }).data.id;
}

/** Stores a drawing, gives it a record under its number, fills the record in and registers it. */
async function registerDrawing(
	request: APIRequestContext,
	drawing: { number: string; title: string },
	pdf: Buffer,
	fields: { discipline: Option; status: Option; type: Option }
): Promise<string> {
	const name = `${drawing.number}.pdf`;
	const key = `documents/${randomBytes(16).toString('base64url').slice(0, 21)}-${name}`;
	const query = new URLSearchParams({ key, contentType: 'application/pdf', projectId: ids.project, organisationId: ids.host });
	const stored = await request.post(`${service.url}/api/files/storage?${query}`, {
		multipart: { file: { name, mimeType: 'application/pdf', buffer: pdf } }
	});
	const documentId = ((await ok(stored, 'storage')) as { documentId: string }).documentId;
	await ok(
		await request.post(`${service.url}/api/documents/register/create`, {
			data: { documentId, documentNumber: drawing.number, title: name, revision: '1', discipline: 'General', organisationId: ids.host }
		}),
		'record'
	);
	await ok(
		await request.post(`${service.url}/api/documents/register`, {
			data: {
				id: documentId,
				documentNumber: drawing.number,
				title: drawing.title,
				typeId: fields.type.id,
				revision: 'A',
				revisionDate: '2026-03-02T00:00:00.000Z',
				statusId: fields.status.id,
				disciplineId: fields.discipline.id,
				notes: '',
				authorOrganisationId: ids.host
			}
		}),
		'fields'
	);
	await ok(await request.post(`${service.url}/api/documents/register-status`, { data: { documentIds: [documentId] } }), 'register');
	return documentId;
}

const path = (organisationId: string, rest: string) => `${service.url}/${organisationId}/${ids.project}/${rest}`;
const toast = (page: Page, text: string) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first().waitFor();
const row = (page: Page, text: string) => page.getByRole('row', { name: new RegExp(text) });
const conversation = (page: Page) => page.getByRole('navigation', { name: 'Conversation' }).first();
/** An item page's address: /<organisation>/<project>/mail/<id>, never the composer's. */
const itemAddress = /\/mail\/(?!create\b)([^/?#]+)$/;

async function openRegister(page: Page, organisationId: string): Promise<void> {
	await page.goto(path(organisationId, 'documents/register'));
	await page.getByRole('heading', { name: 'Document Register' }).waitFor();
}

async function pick(page: Page, field: string, option: RegExp): Promise<void> {
	await page.getByRole('combobox', { name: field, exact: true }).click();
	await page.getByRole('option', { name: option }).first().click();
}

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
	const viewport = { width: 1440, height: 900 };

	host = await browser.newContext({ viewport, colorScheme: 'light' });
	await signUp(host.request, HOST, 'Hana', 'Host');
	ids.host = await createOrganisation(host.request, 'Harbour Build Co', 'host');
	const project = await ok(
		await host.request.post(`${service.url}/api/add-project`, { data: { name: 'Riverside Towers', organisationId: ids.host } }),
		'project'
	);
	ids.project = (project as { projectId: string }).projectId;
	for (const list of ['document-types', 'document-statuses', 'document-disciplines'])
		await ok(
			await host.request.post(`${service.url}/api/projects/${ids.project}/documents/templates/${list}/defaults`, {
				data: { organisationId: ids.host }
			}),
			list
		);
	const options = await host.request.get(
		`${service.url}/api/documents/templates/load-for-upload?organisationId=${ids.host}&projectId=${ids.project}`
	);
	const lists = (
		(await ok(options, 'document lists')) as { data: { documentTypes: Option[]; documentStatuses: Option[]; documentDisciplines: Option[] } }
	).data;
	const fields = { discipline: lists.documentDisciplines[0]!, status: lists.documentStatuses[0]!, type: lists.documentTypes[0]! };
	const pdf = await readFile(join(repoRoot, 'tests/fixtures/pdf/qpdf-linearized-1-page.pdf'));
	for (const drawing of DRAWINGS) await registerDrawing(host.request, drawing, pdf, fields);

	// The project's Consultant role: mail, the directory and the documents.
	const catalogue = (await ok(await host.request.get(`${service.url}/api/permissions/project`), 'catalogue')) as { permissions: Option[] };
	const consultant = ['directory.can_view_directory', 'mail.can_view_mail', 'mail.can_send_mail', 'documents.can_view_documents'].map((wanted) => {
		const permission = catalogue.permissions.find((entry) => entry.id.endsWith(wanted));
		expect(permission, wanted).toBeTruthy();
		return { id: permission!.id, value: true };
	});
	await ok(
		await host.request.post(`${service.url}/api/permissions/template/project`, {
			data: {
				name: 'Consultant',
				description: 'Advises the project',
				icon: 'ClipboardCheck',
				organisationId: ids.host,
				projectId: ids.project,
				scope: 'project',
				permissions: consultant
			}
		}),
		'template'
	);

	coraEarly = await browser.newContext({ viewport, colorScheme: 'light' });
	await signUp(coraEarly.request, CORA, 'Cora', 'Consult');
	ids.apex = await createOrganisation(coraEarly.request, 'Apex Engineering', 'guest');
	const added = await run(serviceBinary(), [
		'admin',
		'add-project-member',
		'--email',
		CORA,
		'--project',
		ids.project,
		'--organisation',
		ids.apex,
		'--template',
		'Consultant',
		'--data-dir',
		service.dataDir
	]);
	expect(added.stdout).toContain('added to project');
	cora = await browser.newContext({ viewport, colorScheme: 'light' });
}, 120_000);

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('issuing drawings to a consultant by mail', () => {
	it('hides the unissued drawings from the consultant', async () => {
		const page = await coraEarly.newPage();
		const errors = watch(page);
		await openRegister(page, ids.apex);
		await page.getByText('No results.').waitFor();
		for (const drawing of DRAWINGS) expect(await page.getByText(drawing.number).count(), drawing.number).toBe(0);
		expect(errors).toEqual([]);
		await page.close();
	});

	it('issues the two drawings from the register as a transmittal to Cora', async () => {
		const page = await host.newPage();
		const errors = watch(page);
		await openRegister(page, ids.host);
		for (const drawing of DRAWINGS) await row(page, drawing.number).getByRole('checkbox').click();
		await page.getByRole('button', { name: 'Issue Transmittal' }).click();
		await page.waitForURL((url) => url.pathname.endsWith('/mail/create') && url.searchParams.get('documents')?.split(',').length === 2);

		// The project has no mail settings yet: one click in the prompt makes them, and the form
		// comes back with the drawings still attached.
		const setup = page.getByTestId('mail-setup');
		await setup.getByRole('heading', { name: 'Mail Settings Required' }).waitFor();
		await setup.getByRole('button', { name: 'Create Defaults' }).click();
		await toast(page, 'Mail settings created for this project');
		const form = page.getByTestId('mail-form');
		await form.waitFor();
		const attached = form.locator('[data-attachment="document-reference"]');
		await expect.poll(() => attached.count()).toBe(2);
		for (const drawing of DRAWINGS) await attached.filter({ hasText: drawing.number }).filter({ hasText: drawing.title }).waitFor();

		await pick(page, 'Mail Type', /^Transmittal/);
		await pick(page, 'To', /Cora Consult/);
		await page.keyboard.press('Escape');
		await page.getByRole('list', { name: 'To recipients' }).getByText('Cora Consult').waitFor();
		await page.getByLabel('Subject', { exact: true }).fill(SUBJECT);
		await page.getByRole('textbox', { name: 'Message' }).click();
		await page.keyboard.type('Please find the ground and first floor plans attached for your review.');
		await page.screenshot({ path: join(SCREENSHOTS, 'mail-transmittal-composer.png'), fullPage: true });

		await page.getByRole('button', { name: 'Send Mail' }).click();
		await page.waitForURL((url) => itemAddress.test(url.pathname));
		sent.mailId = itemAddress.exec(new URL(page.url()).pathname)![1]!;
		await page.getByRole('heading', { name: SUBJECT }).waitFor();
		const article = page.locator('article').first();
		sent.mailNumber = ((await article.locator('header .font-mono').first().textContent()) ?? '').trim();
		expect(sent.mailNumber).toMatch(/^(?:[A-Z0-9]+-)*TRN-\d{3,}$/);
		await article.getByText('Transmittal', { exact: true }).waitFor();
		await article.getByText('Cora Consult').waitFor();
		for (const drawing of DRAWINGS) await article.getByText(drawing.number, { exact: false }).first().waitFor();
		await page.getByRole('button', { name: 'Download Documents to Zip' }).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'mail-transmittal-item.png'), fullPage: true });
		expect(errors).toEqual([]);
		await page.close();
	});

	it('mails Cora a link that signs her in to the item; the inbox lists it and the register now shows the drawings', async () => {
		const mail = decodeBody(await newestMail(service.dataDir, CORA, new RegExp(`/mail/${sent.mailId}`)));
		const link = new RegExp(`https?://\\S+/mail/${sent.mailId}\\b`).exec(mail)?.[0];
		expect(link, mail).toBeTruthy();
		const target = new URL(link!);

		const page = await cora.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}${target.pathname}${target.search}`);
		await page.waitForURL((url) => url.pathname === '/auth');
		await page.getByLabel('Email', { exact: true }).fill(CORA);
		await page.locator('#password').fill(PASSWORD);
		await page.getByRole('button', { name: 'Log in', exact: true }).click();
		await page.waitForURL((url) => url.pathname === target.pathname);
		await page.getByRole('heading', { name: SUBJECT }).waitFor();
		await page.locator('article').first().getByText(sent.mailNumber, { exact: true }).waitFor();

		await page.goto(path(ids.apex, 'mail/inbox'));
		await page.getByRole('heading', { name: 'Mail Inbox' }).waitFor();
		const issued = row(page, sent.mailNumber);
		await issued.getByRole('link', { name: SUBJECT }).waitFor();
		await expect(issued.textContent()).resolves.toMatch(/Harbour Build Co/);
		await expect(issued.textContent()).resolves.toMatch(/Inbound/);
		await page.screenshot({ path: join(SCREENSHOTS, 'mail-transmittal-inbox.png'), fullPage: true });
		await issued.getByRole('link', { name: SUBJECT }).click();
		await page.waitForURL((url) => url.pathname.endsWith(`/mail/${sent.mailId}`));
		await page.getByRole('heading', { name: SUBJECT }).waitFor();

		await openRegister(page, ids.apex);
		for (const drawing of DRAWINGS) await row(page, drawing.number).filter({ hasText: drawing.title }).waitFor();
		expect(errors).toEqual([]);
		await page.close();
	});

	it("threads Cora's reply under the transmittal", async () => {
		const page = await cora.newPage();
		const errors = watch(page);
		await page.goto(path(ids.apex, `mail/${sent.mailId}`));
		await page.getByRole('heading', { name: SUBJECT }).waitFor();
		await page.getByRole('button', { name: 'Reply', exact: true }).click();
		await page.waitForURL((url) => url.pathname.endsWith('/mail/create') && url.searchParams.get('reply') === sent.mailId);
		const form = page.getByTestId('mail-form');
		await form.waitFor();
		// The reply goes back to the sender with the subject of the item.
		await page.getByRole('list', { name: 'To recipients' }).getByText('Hana Host').waitFor();
		expect(await page.getByLabel('Subject', { exact: true }).inputValue()).toContain(SUBJECT);
		await page.getByRole('textbox', { name: 'Message' }).click();
		await page.keyboard.type('Received, thank you. We will return comments by Friday.');
		await page.getByRole('button', { name: 'Send Mail' }).click();
		await page.waitForURL((url) => itemAddress.test(url.pathname) && !url.pathname.endsWith(`/mail/${sent.mailId}`));
		sent.replyId = itemAddress.exec(new URL(page.url()).pathname)![1]!;

		const thread = conversation(page);
		await thread.locator(`a[href$="/mail/${sent.mailId}"]`).waitFor();
		await thread.locator(`a[href$="/mail/${sent.replyId}"][aria-current="page"]`).waitFor();
		expect(await thread.getByRole('link').count()).toBe(2);
		expect(errors).toEqual([]);
		await page.close();
	});

	it('changes the status of the transmittal and shows the change in its history', async () => {
		const page = await host.newPage();
		const errors = watch(page);
		await page.goto(path(ids.host, `mail/${sent.mailId}`));
		await page.getByRole('heading', { name: SUBJECT }).waitFor();
		// The host sees Cora's reply in the thread too.
		await conversation(page).locator(`a[href$="/mail/${sent.replyId}"]`).waitFor();

		await page.getByRole('button', { name: 'More options' }).click();
		await page.getByRole('menuitem', { name: 'Change Status' }).click();
		const dialog = page.getByRole('dialog', { name: 'Change mail status' });
		await dialog.getByRole('option', { name: /Closed/ }).click();
		await dialog.getByRole('button', { name: 'Save changes' }).click();
		await toast(page, 'Status updated successfully');
		await dialog.waitFor({ state: 'detached' });
		await page.locator('article').first().getByText('Closed', { exact: true }).waitFor();

		await page.getByRole('button', { name: 'More options' }).click();
		await page.getByRole('menuitem', { name: 'Status History' }).click();
		const history = page.getByRole('dialog', { name: 'Mail Status History' });
		const change = history.getByRole('listitem').filter({ hasText: 'Status changed to: Closed' });
		await change.waitFor();
		await expect(change.textContent()).resolves.toMatch(/Hana Host/);
		await page.keyboard.press('Escape');

		// Reloaded, the item keeps its new status.
		await page.reload();
		await page.locator('article').first().getByText('Closed', { exact: true }).waitFor();
		expect(errors).toEqual([]);
		await page.close();
	});

	it("shows both revisions under the mail number in the transmittals matrix for Cora's organisation", async () => {
		const page = await host.newPage();
		const errors = watch(page);
		await openRegister(page, ids.host);
		for (const drawing of DRAWINGS) await row(page, drawing.number).waitFor();
		// Issued in mail: neither drawing carries the not-sent mark any more.
		expect(await page.getByTestId('not-sent').count()).toBe(0);
		await page.getByRole('button', { name: 'Transmittals', exact: true }).click();
		await page.waitForURL((url) => url.pathname.endsWith('/documents/transmittals'));
		await page.getByRole('heading', { name: 'Transmittals Register' }).waitFor();

		await page.getByRole('combobox', { name: 'Organisation' }).click();
		await page.getByRole('option', { name: 'Apex Engineering' }).click();
		await page.waitForURL((url) => url.searchParams.get('organisation') === ids.apex);
		const matrix = page.getByRole('region', { name: 'Transmittal Matrix - Apex Engineering' });
		await matrix.waitFor();
		const column = matrix.getByRole('columnheader', { name: new RegExp(sent.mailNumber) });
		await expect(column.getByRole('link', { name: sent.mailNumber }).getAttribute('href')).resolves.toBe(
			`/${ids.host}/${ids.project}/mail/${sent.mailId}`
		);
		expect(await matrix.getByRole('columnheader').count()).toBe(3);
		for (const drawing of DRAWINGS) {
			const line = matrix.getByRole('row', { name: new RegExp(drawing.number) });
			await line.getByText(drawing.title).waitFor();
			await line.getByRole('link', { name: 'A', exact: true }).waitFor();
		}
		await page.screenshot({ path: join(SCREENSHOTS, 'mail-transmittal-matrix.png'), fullPage: true });
		expect(errors).toEqual([]);
		await page.close();
	});
});
