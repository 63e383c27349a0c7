/**
 * Document upload end to end: a project without document settings gets its defaults from the
 * upload page's prompt; three real PDFs and a photo are uploaded, the PDFs filled in by the
 * service's extraction, the rest described in the grid, all registered, and found in the register.
 * Leaving the page with an unregistered upload asks first and deletes it again.
 */
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { repoRoot, startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';

const PASSWORD = 'Sturdy-Beam7';
const OWNER = 'uma.upload@example.com';
const PDFS = ['pdftex-3-pages.pdf', 'cairo-2-pages.pdf', 'qpdf-linearized-1-page.pdf'].map((name) => join(repoRoot, 'tests/fixtures/pdf', name));
const PHOTO = join(repoRoot, 'client/static/avatars/portrait-01.jpg');
const FILE_NAMES = ['pdftex-3-pages.pdf', 'cairo-2-pages.pdf', 'qpdf-linearized-1-page.pdf', 'portrait-01.jpg'];

let service: RunningService;
let browser: Browser;
let context: BrowserContext;
const ids = { organisationId: '', projectId: '' };

function watch(page: Page): string[] {
	const errors: string[] = [];
	page.on('pageerror', (error) => errors.push(error.message));
	if (process.env.E2E_DEBUG) page.on('console', (message) => console.log(`[page] ${message.text()}`));
	return errors;
}

const uploadPath = () => `/${ids.organisationId}/${ids.projectId}/documents/upload`;
const entry = (page: Page, name: string) => page.locator(`li[data-entry="${name}"]`);

interface RegisterAnswer {
	documents: { data: { id: string; documentName: string; fileName: string; documentNumber: string; discipline: string }[] };
}

async function registerRows(): Promise<RegisterAnswer['documents']['data']> {
	const answer = await context.request.get(`${service.url}/api/project/${ids.organisationId}/${ids.projectId}/documents/register`, {
		headers: { Accept: 'application/json' }
	});
	expect(answer.status()).toBe(200);
	return ((await answer.json()) as RegisterAnswer).documents.data;
}

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
	context = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme: 'light' });
	const request = context.request;
	expect((await request.post(`${service.url}/api/auth/signup`, { data: { email: OWNER, password: PASSWORD } })).status()).toBe(200);
	const code = verificationCode(await newestMail(service.dataDir, OWNER, /verification code is/));
	expect((await request.post(`${service.url}/api/auth/verify-email`, { data: { email: OWNER, token: code } })).status()).toBe(200);
	expect(
		(await request.post(`${service.url}/api/onboarding/profile`, { data: { firstName: 'Uma', lastName: 'Upload', complete: true } })).status()
	).toBe(200);
	const organisation = await request.post(`${service.url}/api/organisations`, {
		data: { name: 'Upload Build Co', description: '', businessNumber: '', accountType: 'host' }
	});
	expect(organisation.status()).toBe(200);
	ids.organisationId = ((await organisation.json()) as { data: { id: string } }).data.id;
	const project = await request.post(`${service.url}/api/add-project`, { data: { name: 'Quay Street', organisationId: ids.organisationId } });
	expect(project.status()).toBe(200);
	ids.projectId = ((await project.json()) as { projectId: string }).projectId;
});

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('uploading and registering documents', () => {
	it('sets up document settings, uploads, extracts, describes, registers and shows the documents in the register', async () => {
		const page = await context.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}${uploadPath()}`);
		await expect.poll(() => page.title()).toBe('Upload Documents | Brenso');

		// A fresh project has no document settings: the prompt creates the defaults.
		const setup = page.getByTestId('document-setup');
		const dropZone = page.getByTestId('upload-drop-zone');
		await expect.poll(async () => (await setup.isVisible()) || (await dropZone.isVisible()), { timeout: 15_000 }).toBe(true);
		if (await setup.isVisible()) {
			await setup.getByRole('button', { name: /Create (New )?Defaults/ }).click();
			await page.getByText('Document settings created for this project').waitFor();
		}
		await dropZone.waitFor();

		await page.getByTestId('upload-input').setInputFiles([...PDFS, PHOTO]);
		for (const name of FILE_NAMES) await entry(page, name).and(page.locator('[data-state="uploaded"]')).waitFor({ timeout: 30_000 });
		await expect
			.poll(() => page.getByTestId('register-hint').textContent())
			.toBe('Cannot register: 4 need completion. All documents must have "Ready" status and Selected.');
		await page.getByRole('region', { name: 'Document Details' }).waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'documents-upload-list.png'), fullPage: true });

		// Extraction takes the selected PDFs only; the photo stays as it was.
		await page.getByRole('checkbox', { name: 'Select all' }).click();
		await page.getByRole('button', { name: 'AI Complete' }).click();
		for (const name of FILE_NAMES.slice(0, 3)) await entry(page, name).and(page.locator('[data-state="check"]')).waitFor({ timeout: 60_000 });
		await expect.poll(() => entry(page, 'portrait-01.jpg').getAttribute('data-state')).toBe('uploaded');
		await expect(page.getByRole('button', { name: /^Register \(4\)$/ }).isDisabled()).resolves.toBe(true);

		// The grid: describe the photo, then save every selected entry at once.
		await page.getByRole('button', { name: 'Grid', exact: true }).click();
		const grid = page.getByTestId('upload-grid');
		const photo = grid.locator('tr[data-entry="portrait-01.jpg"]');
		await photo.getByLabel('Title').fill('Site photo, north elevation');
		const discipline = photo.getByLabel('Discipline');
		const firstDiscipline = await discipline.locator('option').nth(1).getAttribute('value');
		expect(firstDiscipline).toBeTruthy();
		await discipline.selectOption(firstDiscipline!);
		await page.screenshot({ path: join(SCREENSHOTS, 'documents-upload-grid.png'), fullPage: true });
		await page.getByRole('button', { name: 'Save Changes' }).click();
		await expect
			.poll(
				async () =>
					Promise.all(FILE_NAMES.map((name) => grid.locator(`tr[data-entry="${name}"] [data-testid="entry-state"]`).getAttribute('data-state'))),
				{
					timeout: 15_000
				}
			)
			.toEqual(['ready', 'ready', 'ready', 'ready']);
		await expect.poll(() => page.getByTestId('register-hint').textContent()).toBe('All 4 documents are ready for registration');

		await page.getByRole('button', { name: 'Register (4)' }).click();
		const done = page.getByRole('dialog', { name: 'Documents Registered Successfully' });
		await done.waitFor();
		await done.getByRole('button', { name: 'View Document Register' }).click();
		await page.waitForURL(/\/documents\/register/);

		const rows = await registerRows();
		expect(rows.map((row) => row.fileName).sort()).toEqual([...FILE_NAMES].sort());
		// Provisional numbers are replaced on registration.
		expect(rows.map((row) => row.documentNumber).filter((number) => !number || /^DOC-[A-Za-z0-9_-]{21}$/.test(number))).toEqual([]);
		expect(rows.find((row) => row.fileName === 'portrait-01.jpg')?.documentName).toBe('Site photo, north elevation');
		for (const row of rows) await page.getByText(row.documentName, { exact: true }).first().waitFor();
		await page.screenshot({ path: join(SCREENSHOTS, 'documents-upload-register.png'), fullPage: true });
		expect(errors).toEqual([]);
		await page.close();
	});

	it('asks before leaving with an unregistered upload and deletes it on discard', async () => {
		const page = await context.newPage();
		await page.goto(`${service.url}${uploadPath()}`);
		await page.getByTestId('upload-drop-zone').waitFor();
		const stored = page.waitForResponse((response) => response.url().includes('/api/files/storage') && response.request().method() === 'POST');
		await page.getByTestId('upload-input').setInputFiles([PDFS[2]!]);
		const { documentId } = (await (await stored).json()) as { documentId: string };
		await entry(page, 'qpdf-linearized-1-page.pdf').and(page.locator('[data-state="uploaded"]')).waitFor({ timeout: 30_000 });
		const record = () => context.request.get(`${service.url}/api/documents/${documentId}`, { headers: { Accept: 'application/json' } });
		expect((await record()).status()).toBe(200);

		await page.getByRole('link', { name: 'Documents' }).first().click();
		const guard = page.getByRole('alertdialog', { name: 'Discard unsaved changes?' });
		await guard.waitFor();
		await guard.getByRole('button', { name: 'Stay' }).click();
		expect(page.url()).toContain('/documents/upload');

		await page.getByRole('link', { name: 'Documents' }).first().click();
		await guard.getByRole('button', { name: 'Discard' }).click();
		await page.waitForURL((url) => !url.pathname.endsWith('/documents/upload'));
		expect((await record()).status()).toBe(404);
		await page.close();
	});
});
