/**
 * Reading mail in the browser: the inbox and an item page drawn from fixed answers (the service's
 * mail routes are answered by the test, so the rows can hold what a real project rarely does: a
 * hostile body, every attachment kind, custom field values that are not numbers). Checks the
 * sanitised body in a real browser, the register, the status change request, the client-side
 * refusal to delete sent mail, and takes screenshots of both pages.
 */
import { mkdir } from 'node:fs/promises';
import type { Browser, BrowserContext, Page, Route } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';

const PASSWORD = 'Sturdy-Beam7';
const OWNER = 'mara.mail@example.com';

let service: RunningService;
let browser: Browser;
let owner: BrowserContext;
const ids = { organisationId: '', projectId: '' };

const HOSTILE_BODY = [
	'<p>Please confirm the <strong>site access</strong> hours.</p>',
	'<img src="x" onerror="window.__pwned = 1">',
	'<script>window.__pwned = 2</script>',
	'<a href="javascript:window.__pwned = 3">Open</a>',
	'<svg><animate onbegin="window.__pwned = 4" attributeName="x" dur="1s"></animate></svg>',
	'<p style="position:fixed;inset:0;text-align:center">Aligned</p>',
	'<a href="https://example.com/plans">Plans</a>'
].join('');

const status = { id: 'st-open', name: 'Open', style: 'warning' };
const sender = { firstName: 'Sam', lastName: 'Sender', email: 'sam@example.com', organisation: 'Harbour Build Co' };

const inbox = (mailTypes: unknown[]) => ({
	success: true,
	inboxData: {
		mailTypes,
		mailStatuses: [status, { id: 'st-closed', name: 'Closed', style: 'success' }],
		items: [
			{
				id: 'mail-1',
				mailNumber: 'RFI-00042',
				subject: 'Site access',
				body: HOSTILE_BODY,
				dateCreated: '2026-03-05T03:05:00Z',
				fromName: 'Sam Sender',
				fromEmail: 'sam@example.com',
				fromOrganisation: 'Harbour Build Co',
				fromUser: { avatarUrl: null, avatarStorageKey: null },
				recipients: [{ email: 'rita@example.com', name: 'Rita Recipient', type: 'to' }],
				type: 'outbound',
				status: { id: status.id, name: status.name },
				attachments: [
					{ name: 'Gate plan.pdf', size: 2.5 * 1024 * 1024, type: 'application/pdf', key: 'mail-attachments/k1' },
					{ name: 'A-101 Rev B', size: 2048, referenceType: 'document-reference', referenceId: 'doc-1' }
				]
			},
			{
				id: 'mail-2',
				mailNumber: 'GC-00007',
				subject: 'Crane delivery',
				body: '<p>Tuesday morning</p>',
				dateCreated: '2026-03-04T01:00:00Z',
				fromName: 'Rita Recipient',
				fromEmail: 'rita@example.com',
				fromOrganisation: 'Deep Piling',
				recipients: [],
				type: 'inbound',
				status: null,
				attachments: []
			}
		]
	}
});

const item = {
	success: true,
	mailItem: {
		id: 'mail-1',
		mailNumber: 'RFI-00042',
		subject: 'Site access',
		body: HOSTILE_BODY,
		dateCreated: '2026-03-05T03:05:00Z',
		isDraft: 0,
		responseDate: null
	},
	mailType: { name: 'Request for Information' },
	status: { id: status.id, name: status.name },
	response: null,
	fromUser: sender,
	recipients: [
		{ type: 'to', user: { firstName: 'Rita', lastName: 'Recipient', email: 'rita@example.com', organisation: 'Deep Piling' } },
		{ type: 'cc', user: { firstName: 'Carl', lastName: 'Copy', email: 'carl@example.com', organisation: 'Deep Piling' } }
	],
	attachments: [
		{ id: 'a1', fileName: 'Gate plan.pdf', contentLength: 2.5 * 1024 * 1024, contentType: 'application/pdf', storageKey: 'mail-attachments/k1' },
		{ id: 'a2', name: 'A-101 Rev B', attachmentType: 'document-reference', referenceId: 'doc-1', size: 2048 },
		{ id: 'a3', name: 'GC-00007', referenceType: 'mail-reference', referenceId: 'mail-2' }
	],
	customFields: [
		{ name: 'Cost impact', fieldType: 'currency', value: '1234.5' },
		{ name: 'Contingency', fieldType: 'currency', value: 'to be advised' },
		{ name: 'Days', fieldType: 'number', value: 12000 }
	],
	mailStatuses: [status, { id: 'st-closed', name: 'Closed', style: 'success' }],
	mailResponses: [{ id: 'r1', name: 'Answer required', description: null }],
	project: { name: 'Riverside Towers', address: '1 Quay St', logo: null },
	mailThread: {
		id: 'mail-0',
		subject: 'Access',
		dateCreated: '2026-03-01T00:00:00Z',
		level: 0,
		children: [{ id: 'mail-1', subject: 'Site access', dateCreated: '2026-03-05T03:05:00Z', level: 1, status: 'Open', children: [] }]
	},
	parentMailItems: []
};

function watch(page: Page): string[] {
	const errors: string[] = [];
	page.on('pageerror', (error) => errors.push(error.message));
	if (process.env.E2E_DEBUG) page.on('console', (message) => console.log(`[page] ${message.text()}`));
	return errors;
}

const json = (route: Route, body: unknown) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) });
const toast = (page: Page, text: string) => page.locator('[data-sonner-toast]').filter({ hasText: text }).first().waitFor();
const projectPath = (rest: string) => `${service.url}/${ids.organisationId}/${ids.projectId}/${rest}`;

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
	owner = await browser.newContext({ viewport: { width: 1440, height: 900 }, colorScheme: 'light' });
	const request = owner.request;
	const post = async (path: string, data: unknown) => {
		const answer = await request.post(`${service.url}${path}`, { data });
		expect(answer.status(), `${path}: ${await answer.text()}`).toBe(200);
		return answer.json() as Promise<unknown>;
	};
	await post('/api/auth/signup', { email: OWNER, password: PASSWORD });
	const code = verificationCode(await newestMail(service.dataDir, OWNER, /verification code is/));
	await post('/api/auth/verify-email', { email: OWNER, token: code });
	await post('/api/onboarding/profile', { firstName: 'Mara', lastName: 'Mail', complete: true });
	const organisation = (await post('/api/organisations', { name: 'Harbour Build Co', description: '', businessNumber: '', accountType: 'host' })) as {
		data: { id: string };
	};
	ids.organisationId = organisation.data.id;
	const project = (await post('/api/add-project', { name: 'Riverside Towers', organisationId: ids.organisationId })) as { projectId: string };
	ids.projectId = project.projectId;
}, 120_000);

afterAll(async () => {
	await browser?.close();
	await service?.stop();
});

describe('mail reading', () => {
	it('lists the inbox: the redirect, the columns, the content filter and the create menu without types', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await page.route('**/api/project/*/*/mail/inbox', (route) => json(route, inbox([])));

		await page.goto(projectPath('mail'));
		await page.waitForURL(/\/mail\/inbox$/);
		await page.getByRole('heading', { name: 'Mail Inbox' }).waitFor();
		await expect(page.title()).resolves.toBe('Mail | Brenso');
		const headers = await page.getByRole('columnheader').allTextContents();
		for (const name of ['Mail Number', 'Content', 'Date', 'From', 'Organisation', 'Recipients', 'Type', 'Status'])
			expect(
				headers.some((text) => text.includes(name)),
				name
			).toBe(true);
		const first = page.getByRole('row', { name: /RFI-00042/ });
		await first.getByRole('link', { name: 'Site access' }).waitFor();
		await expect(first.textContent()).resolves.toMatch(/Outbound/);
		// the body preview is text: the hostile markup is neither run nor shown as elements
		await first.getByText('Please confirm the site access hours.').waitFor();
		await expect(first.locator('script, [onerror], [onbegin]').count()).resolves.toBe(0);

		// any word of the search matches
		await page.getByPlaceholder('Search mail...').fill('nothing crane');
		await page.getByRole('row', { name: /GC-00007/ }).waitFor();
		await expect(page.getByRole('row', { name: /RFI-00042/ }).count()).resolves.toBe(0);
		await page.getByPlaceholder('Search mail...').fill('');

		await page.getByRole('button', { name: 'Create Mail' }).click();
		expect((await page.getByRole('menuitem').allTextContents()).map((text) => text.trim())).toEqual(['No mail types configured - Create mail']);
		await page.keyboard.press('Escape');
		await page.screenshot({ path: `${SCREENSHOTS}/mail-inbox.png`, fullPage: true });
		expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
		expect(errors).toEqual([]);
		await page.close();
	});

	it('changes the status of selected rows with one request each', async () => {
		const page = await owner.newPage();
		await page.route('**/api/project/*/*/mail/inbox', (route) =>
			json(route, inbox([{ id: 'type-rfi', name: 'RFI', description: 'Request for information', isOrgLevel: true }]))
		);
		await page.route('**/api/mail/*/*/statuses', (route) => json(route, [status, { id: 'st-closed', name: 'Closed', style: 'success' }]));
		const patches: { url: string; body: unknown }[] = [];
		await page.route(`**/${ids.organisationId}/${ids.projectId}/mail/mail-*`, async (route) => {
			if (route.request().method() !== 'PATCH') return route.fallback();
			patches.push({ url: new URL(route.request().url()).pathname, body: route.request().postDataJSON() });
			return json(route, { success: true });
		});

		await page.goto(projectPath('mail/inbox'));
		await page
			.getByRole('row', { name: /RFI-00042/ })
			.getByRole('checkbox')
			.click();
		await page
			.getByRole('row', { name: /GC-00007/ })
			.getByRole('checkbox')
			.click();
		await page.getByRole('button', { name: 'Change Status' }).click();
		const dialog = page.getByRole('dialog', { name: 'Change mail status' });
		await dialog.getByText('Select a new status for the selected mail items.').waitFor();
		await dialog.getByRole('option', { name: /Closed/ }).click();
		// the list loads again once every item has its status
		const reloaded = page.waitForEvent('load');
		await dialog.getByRole('button', { name: 'Save changes' }).click();
		await reloaded;
		expect(patches.map((patch) => patch.url).sort()).toEqual([
			`/${ids.organisationId}/${ids.projectId}/mail/mail-1`,
			`/${ids.organisationId}/${ids.projectId}/mail/mail-2`
		]);
		expect(patches.map((patch) => patch.body)).toEqual([{ status: 'st-closed' }, { status: 'st-closed' }]);
		await page.close();
	});

	it('deletes selected drafts after the confirmation, one request each', async () => {
		const page = await owner.newPage();
		const rows = inbox([]).inboxData.items.map((row) => ({ ...row, mailNumber: '', status: null }));
		await page.route('**/api/project/*/*/mail/drafts', (route) => json(route, { success: true, draftsData: rows }));
		const deleted: string[] = [];
		await page.route('**/api/mail/*/*/drafts/*', async (route) => {
			if (route.request().method() !== 'DELETE') return route.fallback();
			deleted.push(new URL(route.request().url()).pathname.split('/').pop()!);
			return json(route, { success: true });
		});

		await page.goto(projectPath('mail/drafts'));
		await page.getByRole('heading', { name: 'Mail Drafts' }).waitFor();
		await expect(page.getByRole('row').filter({ hasText: 'Draft' }).count()).resolves.toBe(2);
		await page.getByRole('checkbox', { name: /select all/i }).click();
		await page.getByRole('button', { name: 'Delete' }).click();
		const confirm = page.getByRole('alertdialog', { name: 'Are you absolutely sure?' });
		await confirm.getByText('This action will permanently delete 2 draft(s). This cannot be undone.').waitFor();
		const reloaded = page.waitForEvent('load');
		await confirm.getByRole('button', { name: 'Delete Draft(s)' }).click();
		await reloaded;
		expect(deleted.sort()).toEqual(['mail-1', 'mail-2']);
		await page.close();
	});

	it('shows an item with its body sanitised, its fields, attachments and thread; sent mail offers no Delete', async () => {
		const page = await owner.newPage();
		const errors = watch(page);
		await page.route('**/api/project/*/*/mail/mail-1', (route) => json(route, item));

		await page.goto(projectPath('mail/mail-1'));
		await page.getByRole('heading', { name: 'Site access' }).waitFor();
		await expect(page.title()).resolves.toBe('Site access | Brenso');
		const body = page.locator('.rich-text');
		await body.getByText('Please confirm the').waitFor();
		await expect(body.locator('script, svg, img, [onerror], [onbegin]').count()).resolves.toBe(0);
		await expect(body.getByText('Open', { exact: true }).getAttribute('href')).resolves.toBeNull();
		await expect(body.getByRole('link', { name: 'Plans' }).getAttribute('rel')).resolves.toContain('noopener');
		await expect(body.getByText('Aligned').getAttribute('style')).resolves.toBe('text-align: center');

		await page.getByText('$1,234.50').waitFor();
		await page.getByText('to be advised').waitFor();
		await page.getByText('2.50MB').waitFor();
		await page.getByRole('button', { name: 'Download Local Files to Zip' }).waitFor();
		await page.getByRole('button', { name: 'Download Documents to Zip' }).waitFor();
		await page
			.getByRole('navigation', { name: 'Conversation' })
			.first()
			.getByRole('link', { name: /Access/ })
			.waitFor();

		await page.screenshot({ path: `${SCREENSHOTS}/mail-item.png`, fullPage: true });

		// the item page changes its status in place, the thread node with it
		await page.route(`**/${ids.organisationId}/${ids.projectId}/mail/mail-1`, (route) =>
			route.request().method() === 'PATCH' ? json(route, { success: true }) : route.fallback()
		);
		await page.getByRole('button', { name: 'More options' }).click();
		await page.getByRole('menuitem', { name: 'Change Status' }).click();
		const dialog = page.getByRole('dialog', { name: 'Change mail status' });
		await dialog.getByText('Select a new status for this mail item.').waitFor();
		await dialog.getByRole('option', { name: /Closed/ }).click();
		await dialog.getByRole('button', { name: 'Save changes' }).click();
		await toast(page, 'Status updated successfully');
		await page.locator('article').getByText('Closed', { exact: true }).waitFor();
		await page.getByRole('navigation', { name: 'Conversation' }).first().getByText('Closed', { exact: true }).waitFor();

		// a sent item offers no Delete
		await expect(page.getByRole('button', { name: 'Delete' }).count()).resolves.toBe(0);
		expect(await page.evaluate(() => (window as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
		expect(errors).toEqual([]);
		await page.close();
	});
});
