/**
 * The document register end to end, against the real service: documents stored and registered
 * through the API show in the register grouped by discipline; one is superseded through the Bulk
 * Supersede dialog and its history shows both revisions; one is marked obsolete; a selection is
 * downloaded as a ZIP and as one PDF; and a member of another organisation does not see revisions
 * that were never issued in mail. The PDFs and the image are made by Chromium itself.
 */
import { execFile } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdir, readFile } from 'node:fs/promises';
import { promisify } from 'node:util';
import type { APIRequestContext, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serviceBinary, startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';

const run = promisify(execFile);
const PASSWORD = 'Sturdy-Beam7';
const OWNER = 'olga.owner@example.com';
const OUTSIDER = 'otto.outside@example.com';

let service: RunningService;
let browser: Browser;
let owner: BrowserContext;
const ids = { organisationId: '', projectId: '' };
const seeded: Record<string, string> = {};
let made: Awaited<ReturnType<typeof makeFiles>>;

interface Option {
	id: string;
	name: string;
}

function watch(page: Page): string[] {
	const errors: string[] = [];
	page.on('pageerror', (error) => errors.push(error.message));
	if (process.env.E2E_DEBUG) page.on('console', (message) => console.log(`[page] ${message.text()}`));
	return errors;
}

async function signUpByApi(request: APIRequestContext, email: string, firstName: string, lastName: string): Promise<void> {
	expect((await request.post(`${service.url}/api/auth/signup`, { data: { email, password: PASSWORD } })).status()).toBe(200);
	const code = verificationCode(await newestMail(service.dataDir, email, /verification code is/));
	expect((await request.post(`${service.url}/api/auth/verify-email`, { data: { email, token: code } })).status()).toBe(200);
	expect((await request.post(`${service.url}/api/onboarding/profile`, { data: { firstName, lastName, complete: true } })).status()).toBe(200);
}

async function createOrganisation(request: APIRequestContext, name: string): Promise<string> {
	const answer = await request.post(`${service.url}/api/organisations`, { data: { name, description: '', businessNumber: '', accountType: 'host' } });
	expect(answer.status()).toBe(200);
	return ((await answer.json()) as { data: { id: string } }).data.id;
}

/** Files made by a real producer: Chromium prints the PDFs and takes the picture. */
async function makeFiles(context: BrowserContext): Promise<{ onePage: Buffer; twoPages: Buffer; threePages: Buffer; image: Buffer }> {
	const page = await context.newPage();
	const printed = async (pages: number) => {
		const sheets = Array.from({ length: pages }, (_, n) => `<section style="page-break-after:always"><h1>Sheet ${n + 1}</h1></section>`).join('');
		await page.setContent(`<html><body style="font-family:sans-serif">${sheets}<p>Drawing title block</p></body></html>`);
		return page.pdf({ format: 'A4' });
	};
	const onePage = await page.pdf({ format: 'A4' });
	const twoPages = await printed(1);
	const threePages = await printed(2);
	await page.setContent('<div style="width:320px;height:200px;background:linear-gradient(90deg,#2563eb,#f59e0b)"></div>');
	const image = await page.screenshot({ type: 'png', clip: { x: 0, y: 0, width: 320, height: 200 } });
	await page.close();
	return { onePage, twoPages, threePages, image };
}

/** Stores a file, gives it a record, fills the record in and registers it; answers its id. */
async function seedDocument(
	request: APIRequestContext,
	file: { name: string; mimeType: string; buffer: Buffer },
	fields: { title: string; discipline: Option; status: Option; type: Option }
): Promise<string> {
	const key = `documents/${randomBytes(16).toString('base64url').slice(0, 21)}-${file.name}`;
	const query = new URLSearchParams({ key, contentType: file.mimeType, projectId: ids.projectId, organisationId: ids.organisationId });
	const stored = await request.post(`${service.url}/api/files/storage?${query}`, { multipart: { file } });
	expect(stored.status(), await stored.text()).toBe(200);
	const documentId = ((await stored.json()) as { documentId: string }).documentId;

	const provisional = `DOC-${key.slice(10, 31)}`;
	const created = await request.post(`${service.url}/api/documents/register/create`, {
		data: {
			documentId,
			documentNumber: provisional,
			title: file.name,
			revision: '1',
			discipline: 'General',
			organisationId: ids.organisationId
		}
	});
	expect(created.status(), await created.text()).toBe(200);

	const saved = await request.post(`${service.url}/api/documents/register`, {
		data: {
			id: documentId,
			documentNumber: provisional,
			title: fields.title,
			typeId: fields.type.id,
			revision: 'A',
			revisionDate: '2026-03-02T00:00:00.000Z',
			statusId: fields.status.id,
			disciplineId: fields.discipline.id,
			notes: '',
			authorOrganisationId: ids.organisationId
		}
	});
	expect(saved.status(), await saved.text()).toBe(200);
	const registered = await request.post(`${service.url}/api/documents/register-status`, { data: { documentIds: [documentId] } });
	expect(registered.status(), await registered.text()).toBe(200);
	return documentId;
}

const registerPath = () => `/${ids.organisationId}/${ids.projectId}/documents/register`;

async function openRegister(page: Page): Promise<void> {
	await page.goto(`${service.url}${registerPath()}`);
	await page.getByRole('heading', { name: 'Document Register' }).waitFor();
	await page.getByRole('row', { name: /Ground floor plan/ }).waitFor();
}

const row = (page: Page, title: string) => page.getByRole('row', { name: new RegExp(title) });

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
	owner = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme: 'light', acceptDownloads: true });
	await signUpByApi(owner.request, OWNER, 'Olga', 'Owner');
	ids.organisationId = await createOrganisation(owner.request, 'Harbour Build Co');
	const project = await owner.request.post(`${service.url}/api/add-project`, {
		data: { name: 'Riverside Towers', organisationId: ids.organisationId }
	});
	expect(project.status()).toBe(200);
	ids.projectId = ((await project.json()) as { projectId: string }).projectId;

	for (const list of ['document-types', 'document-statuses', 'document-disciplines']) {
		const made = await owner.request.post(`${service.url}/api/projects/${ids.projectId}/documents/templates/${list}/defaults`, {
			data: { organisationId: ids.organisationId }
		});
		expect(made.status(), `${list}: ${await made.text()}`).toBe(200);
	}
	const options = await owner.request.get(
		`${service.url}/api/documents/templates/load-for-upload?organisationId=${ids.organisationId}&projectId=${ids.projectId}`
	);
	expect(options.status()).toBe(200);
	const lists = ((await options.json()) as { data: { documentTypes: Option[]; documentStatuses: Option[]; documentDisciplines: Option[] } }).data;
	expect(lists.documentDisciplines.length).toBeGreaterThanOrEqual(2);
	const [first, second] = lists.documentDisciplines as [Option, Option];
	const status = lists.documentStatuses[0]!;
	const type = lists.documentTypes[0]!;

	const files = (made = await makeFiles(owner));
	const pdf = (name: string, buffer: Buffer) => ({ name, mimeType: 'application/pdf', buffer });
	seeded.plan = await seedDocument(owner.request, pdf('ground-floor.pdf', files.onePage), {
		title: 'Ground floor plan',
		discipline: first,
		status,
		type
	});
	seeded.section = await seedDocument(owner.request, pdf('section-aa.pdf', files.twoPages), { title: 'Section AA', discipline: first, status, type });
	seeded.footings = await seedDocument(owner.request, pdf('footings.pdf', files.threePages), {
		title: 'Footing details',
		discipline: second,
		status,
		type
	});
	seeded.photo = await seedDocument(
		owner.request,
		{ name: 'site-photo.png', mimeType: 'image/png', buffer: files.image },
		{ title: 'Site photo', discipline: second, status, type }
	);
	seeded.firstDiscipline = first.name;
	seeded.secondDiscipline = second.name;
}, 120_000);

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('the document register', () => {
	it('lists the registered documents grouped by discipline, as a list and as tiles', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await openRegister(page);
		for (const title of ['Ground floor plan', 'Section AA', 'Footing details', 'Site photo']) await row(page, title).waitFor();
		await page.getByText(seeded.firstDiscipline!, { exact: false }).first().waitFor();
		await page.getByText(seeded.secondDiscipline!, { exact: false }).first().waitFor();
		// Nothing was mailed yet: every row carries the red send mark.
		expect(await page.getByTestId('not-sent').count()).toBeGreaterThanOrEqual(4);
		// Grouped by discipline: the group rows name it (no column of its own) and total the sizes.
		expect(await page.getByRole('columnheader', { name: 'Discipline' }).count()).toBe(0);
		const totals = await page.locator('[data-group-total="size"]').allTextContents();
		expect(totals.length).toBeGreaterThanOrEqual(2);
		for (const total of totals) expect(total.trim()).toMatch(/^\d+\.\d (B|KB|MB|GB)$/);
		await page.screenshot({ path: `${SCREENSHOTS}/documents-register-list.png`, fullPage: true });

		await page.getByRole('button', { name: 'Tile View' }).click();
		await page.locator('[data-tile]').first().waitFor();
		expect(await page.locator('[data-tile]').count()).toBe(4);
		await page.getByRole('textbox', { name: 'Search' }).fill('footing');
		await page.waitForFunction(() => document.querySelectorAll('[data-tile]').length === 1);
		await page.getByRole('button', { name: 'Reset' }).click();
		await page.waitForFunction(() => document.querySelectorAll('[data-thumbnail="loaded"], [data-thumbnail="error"]').length >= 1);
		await page.screenshot({ path: `${SCREENSHOTS}/documents-register-tiles.png`, fullPage: true });
		expect(errors).toEqual([]);
		await page.close();
	});

	it('supersedes a document and shows both revisions in its history', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await openRegister(page);
		await row(page, 'Ground floor plan').getByRole('checkbox').click();
		await page.getByRole('button', { name: 'Bulk Supersede' }).click();
		const dialog = page.getByRole('dialog', { name: 'Bulk Supersede Documents' });
		await dialog.waitFor();
		expect(await dialog.getByLabel('Next revision').inputValue()).toBe('B');

		await dialog.getByRole('button', { name: 'Supersede Documents' }).click();
		await page.getByText('Please assign at least one file to a document').waitFor();
		await dialog.getByTestId('supersede-files').setInputFiles({
			name: 'ground-floor-b.pdf',
			mimeType: 'application/pdf',
			buffer: made.twoPages
		});
		await dialog.getByText('ground-floor-b.pdf').waitFor();
		await dialog.getByRole('button', { name: 'Supersede Documents' }).click();
		await page.getByText('Successfully superseded 1 document').waitFor();
		await dialog.waitFor({ state: 'detached' });
		await page.waitForURL((url) => url.pathname === registerPath());

		// The current view holds the new revision only; the history shows the old one marked "Old".
		await row(page, 'Ground floor plan').getByRole('button', { name: 'Revision B' }).waitFor();
		expect(await row(page, 'Ground floor plan').count()).toBe(1);
		// Without the history, the popover asks for the number's revisions when it opens.
		await row(page, 'Ground floor plan').getByRole('button', { name: 'Revision B' }).click();
		const current = page.getByText('Revision History').locator('..');
		await current.getByRole('link').nth(1).waitFor();
		expect(await current.getByRole('link').count()).toBe(2);
		await page.keyboard.press('Escape');
		await current.waitFor({ state: 'detached' });
		await page.getByRole('button', { name: 'Document History' }).click();
		await page.waitForFunction(() => [...document.querySelectorAll('tr')].filter((tr) => tr.textContent?.includes('Ground floor plan')).length === 2);
		await row(page, 'Ground floor plan').filter({ hasText: 'Old' }).waitFor();

		await row(page, 'Ground floor plan').getByRole('button', { name: 'Revision B' }).click();
		const popover = page.getByText('Revision History').locator('..');
		await popover.getByRole('link').nth(1).waitFor();
		expect(await popover.getByRole('link').count()).toBe(2);
		expect(errors).toEqual([]);
		await page.close();
	});

	it('marks a document obsolete: it leaves the register and stays in the history', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await openRegister(page);
		await row(page, 'Site photo').getByRole('button', { name: 'Open menu' }).click();
		await page.getByRole('menuitem', { name: 'Mark Obsolete' }).click();
		await page.waitForLoadState('load');
		await page.getByRole('row', { name: /Footing details/ }).waitFor();
		await page.waitForFunction(() => ![...document.querySelectorAll('tr')].some((tr) => tr.textContent?.includes('Site photo')));
		await page.getByRole('button', { name: 'Document History' }).click();
		await row(page, 'Site photo').filter({ hasText: 'Obsolete' }).waitFor();
		expect(errors).toEqual([]);
		await page.close();
	});

	it('downloads a selection as a ZIP and as one combined PDF', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await openRegister(page);
		await row(page, 'Section AA').getByRole('checkbox').click();
		await row(page, 'Footing details').getByRole('checkbox').click();

		const [zip] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download as Zip' }).click()]);
		const zipBytes = await readFile((await zip.path())!);
		expect(zipBytes.subarray(0, 4)).toEqual(Buffer.from([0x50, 0x4b, 0x03, 0x04]));
		expect(zip.suggestedFilename()).toMatch(/\.zip$/);
		await page.getByText('ZIP file created successfully').waitFor();

		const [combined] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download as Single PDF' }).click()]);
		const pdfPath = (await combined.path())!;
		const pdfBytes = await readFile(pdfPath);
		expect(pdfBytes.subarray(0, 5).toString('latin1')).toBe('%PDF-');
		expect(combined.suggestedFilename()).toMatch(/\.pdf$/);
		// Section AA has two pages and the footings three.
		const { stdout } = await run('qpdf', ['--show-npages', pdfPath]);
		expect(stdout.trim()).toBe('5');
		expect(errors).toEqual([]);
		await page.close();
	});

	it('shows the properties page with its revisions', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}/${ids.organisationId}/${ids.projectId}/documents/${seeded.section}`);
		await page.getByRole('tab', { name: 'Properties' }).click();
		await page.getByText('File Size').waitFor();
		await page.getByText('Rev. A').first().waitFor();
		await page.screenshot({ path: `${SCREENSHOTS}/documents-properties.png`, fullPage: true });
		expect(errors).toEqual([]);
		await page.close();
	});
});

describe('a member of another organisation', () => {
	it('does not see revisions that were never issued in mail', async () => {
		const context = await browser.newContext({ viewport: { width: 1280, height: 820 } });
		await signUpByApi(context.request, OUTSIDER, 'Otto', 'Outside');
		const theirs = await createOrganisation(context.request, 'Outside Consulting');
		await run(serviceBinary(), [
			'admin',
			'add-project-member',
			'--email',
			OUTSIDER,
			'--project',
			ids.projectId,
			'--organisation',
			theirs,
			'--template',
			'Project Owner',
			'--data-dir',
			service.dataDir
		]);
		const answer = await context.request.get(`${service.url}/api/project/${ids.organisationId}/${ids.projectId}/documents/register`, {
			headers: { Accept: 'application/json' }
		});
		expect(answer.status()).toBe(200);
		const documents = ((await answer.json()) as { documents: { data: { id: string }[] } }).documents;
		expect(documents.data).toEqual([]);
		const history = await context.request.get(`${service.url}/api/project/${ids.organisationId}/${ids.projectId}/documents/register?history=true`);
		expect(((await history.json()) as { documents: { allDocuments: { id: string }[] } }).documents.allDocuments).toEqual([]);
		expect((await context.request.get(`${service.url}/api/documents/${seeded.plan}/download`)).status()).toBe(404);

		const page = await context.newPage();
		const errors = watch(page);
		// A guest reaches the project through the organisation they represent in it.
		await page.goto(`${service.url}/${theirs}/${ids.projectId}/documents/register`);
		await page.getByRole('heading', { name: 'Document Register' }).waitFor();
		await page.getByText('No results.').waitFor();
		expect(await page.getByText('Ground floor plan').count()).toBe(0);
		expect(errors).toEqual([]);
		await context.close();
	});
});
