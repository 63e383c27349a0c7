/**
 * Progress claims end to end, against the real service: a host organisation makes a contract with
 * a subcontractor; the subcontractor's person opens claim #1 from the claims page, claims 40 % of
 * one item and an amount of another, saves and submits; the host assesses one line lower, adds
 * the justification the reduction needs and approves; both sides then read the same totals, and
 * the payment schedule of the approved claim downloads as a PDF.
 */
import { execFile } from 'node:child_process';
import { mkdir, readFile } from 'node:fs/promises';
import { promisify } from 'node:util';
import type { APIRequestContext, Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serviceBinary, startService, type RunningService } from '../support/service';
import { SCREENSHOTS, launchBrowser, newestMail, verificationCode } from './auth-support';

const run = promisify(execFile);
const PASSWORD = 'Sturdy-Beam7';
const HOST = 'hana.host@example.com';
const SUB = 'sam.sparks@example.com';

let service: RunningService;
let browser: Browser;
let host: BrowserContext;
let sub: BrowserContext;
const ids = { organisationId: '', projectId: '', subOrganisationId: '', contractId: '', claimId: '' };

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

async function json<T>(request: APIRequestContext, path: string): Promise<T> {
	const answer = await request.get(`${service.url}${path}`, { headers: { Accept: 'application/json' } });
	expect(answer.status(), await answer.text()).toBe(200);
	return (await answer.json()) as T;
}

/**
 * The contract: a section with cabling (10 x 100.00) and two switchboards (2 x 1,250.50), with
 * tiered retention on each line: 10 % up to 200, 5 % from 200 to 350, 2.5 % above 350.
 */
async function createContract(): Promise<string> {
	for (const list of ['contract-types', 'contract-statuses']) {
		const made = await host.request.post(`${service.url}/api/projects/${ids.projectId}/contracts/templates/${list}/defaults`, {
			data: { organisationId: ids.organisationId }
		});
		expect(made.status(), `${list}: ${await made.text()}`).toBe(200);
	}
	type Option = { id: string; name: string };
	const form = await json<{ contractTypes: Option[]; contractStatuses: Option[] }>(
		host.request,
		`/api/project/${ids.organisationId}/${ids.projectId}/contracts/create`
	);
	const people = await json<{ id: string }[]>(host.request, `/api/organisations/users?organisationId=${ids.subOrganisationId}`);
	const made = await host.request.post(`${service.url}/api/projects/${ids.projectId}/contracts`, {
		data: {
			title: 'Electrical services',
			contractTypeId: form.contractTypes[0]!.id,
			contractStatusId: form.contractStatuses[0]!.id,
			contractedOrganisationId: ids.subOrganisationId,
			contactIds: [people[0]!.id],
			contractClassification: 'cost',
			progressClaimFrequency: 'monthly',
			retentionBasis: 'tiered',
			retentionTiers: [
				{ threshold: '350', rate: '2.5' },
				{ threshold: 0, rate: 10 },
				{ threshold: 200, rate: '5' }
			],
			contractCurrency: 'AUD',
			items: [
				{ id: 'sectionLevelOne000001', type: 'section', description: 'Level 1', parentId: null, level: 0, order: 0 },
				{
					id: 'itemCabling0000000001',
					type: 'item',
					description: 'Cabling',
					parentId: 'sectionLevelOne000001',
					level: 1,
					order: 0,
					quantity: 10,
					unitOfMeasure: 'm',
					rate: 100
				},
				{
					id: 'itemSwitchboards00001',
					type: 'item',
					description: 'Switchboards',
					parentId: null,
					level: 0,
					order: 1,
					quantity: 2,
					unitOfMeasure: 'ea',
					rate: '1250.50'
				}
			]
		}
	});
	expect(made.status(), await made.text()).toBe(200);
	return ((await made.json()) as { contractId: string }).contractId;
}

const claimsPath = (organisationId: string) => `/${organisationId}/${ids.projectId}/contracts/${ids.contractId}/progressclaims`;

async function openClaimsPage(page: Page, organisationId: string): Promise<void> {
	await page.goto(`${service.url}${claimsPath(organisationId)}`);
	await page.getByRole('heading', { name: 'Progress Claims', exact: true }).waitFor();
}

const lineInput = (page: Page, group: 'Claimed' | 'Assessed', column: 'Subtotal' | '% Complete', description: string) =>
	page.getByLabel(`${group} ${column} of ${description}`);

async function enter(page: Page, group: 'Claimed' | 'Assessed', column: 'Subtotal' | '% Complete', description: string, value: string) {
	const input = lineInput(page, group, column, description);
	await input.fill(value);
	await input.press('Tab');
}

interface ClaimFigures {
	claimNumber: number;
	status: string;
	totalThisClaim: number;
	totalToDate: number;
	retentionHeld: number;
}

beforeAll(async () => {
	service = await startService();
	browser = await launchBrowser();
	await mkdir(SCREENSHOTS, { recursive: true });
	const options = { viewport: { width: 1600, height: 1000 }, colorScheme: 'light' as const, acceptDownloads: true };
	host = await browser.newContext(options);
	sub = await browser.newContext(options);
	await signUpByApi(host.request, HOST, 'Hana', 'Host');
	ids.organisationId = await createOrganisation(host.request, 'Harbour Build Co');
	const project = await host.request.post(`${service.url}/api/add-project`, {
		data: { name: 'Riverside Towers', organisationId: ids.organisationId }
	});
	expect(project.status()).toBe(200);
	ids.projectId = ((await project.json()) as { projectId: string }).projectId;

	await signUpByApi(sub.request, SUB, 'Sam', 'Sparks');
	ids.subOrganisationId = await createOrganisation(sub.request, 'Sparks Electrical');
	await run(serviceBinary(), [
		'admin',
		'add-project-member',
		'--email',
		SUB,
		'--project',
		ids.projectId,
		'--organisation',
		ids.subOrganisationId,
		'--template',
		'Project Owner',
		'--data-dir',
		service.dataDir
	]);
	ids.contractId = await createContract();
}, 120_000);

afterAll(async () => {
	await host?.close();
	await sub?.close();
	await browser?.close();
	await service?.stop();
});

describe('progress claims', () => {
	it('lets the subcontractor create claim #1, claim a percentage and an amount, and submit it', async () => {
		const page = await sub.newPage();
		const errors = watch(page);
		await openClaimsPage(page, ids.subOrganisationId);
		await page.getByText('No progress claims yet').waitFor();
		await page.getByRole('button', { name: 'Create Claim' }).click();
		const dialog = page.getByRole('dialog', { name: 'New progress claim' });
		await dialog.getByText('Claims are expected monthly (28-32 day intervals)').waitFor();
		await dialog.getByRole('button', { name: 'Create claim' }).click();
		await page.getByText('Claim #1 created').waitFor();
		await page.getByRole('heading', { name: 'Progress Claim #1', exact: true }).waitFor();
		ids.claimId = decodeURIComponent(page.url().split('/').pop()!);

		// The Claimed group opens to its entries; 40 % of cabling in Total mode is 400.00.
		await page
			.getByRole('columnheader', { name: /Claimed/ })
			.getByRole('button')
			.click();
		await enter(page, 'Claimed', '% Complete', 'Cabling', '40');
		await expect.poll(() => lineInput(page, 'Claimed', 'Subtotal', 'Cabling').inputValue()).toBe('400.00');
		// An amount past what remains of a line is cut to it, and a fair one is kept.
		await enter(page, 'Claimed', 'Subtotal', 'Switchboards', '9999');
		await expect.poll(() => lineInput(page, 'Claimed', 'Subtotal', 'Switchboards').inputValue()).toBe('2501.00');
		await enter(page, 'Claimed', 'Subtotal', 'Switchboards', '500');
		await expect.poll(() => page.getByTestId('amount-this-claim').innerText()).toBe('$900.00');
		await page.getByRole('button', { name: 'Save', exact: true }).click();
		await page.getByText('Changes saved successfully').waitFor();
		// Cabling 400: 20.00 + 7.50 + 1.25; switchboards 500: 20.00 + 7.50 + 3.75.
		await expect.poll(() => page.getByTestId('retention-held').innerText()).toBe('$60.00');
		await page.screenshot({ path: `${SCREENSHOTS}/claims-claim-draft.png`, fullPage: true });

		await page.getByRole('button', { name: 'Submit for review' }).click();
		await page.getByText('Claim submitted').waitFor();
		await page.getByRole('heading', { name: 'Progress Claims', exact: true }).waitFor();
		const row = page.getByRole('row', { name: /Claim #1/ });
		await row.getByText('Submitted').waitFor();
		expect(await row.innerText()).toContain('$900.00');
		expect(errors).toEqual([]);
		await page.close();
	});

	it('lets the host assess a line lower with a justification and approve the claim', async () => {
		const page = await host.newPage();
		const errors = watch(page);
		await page.goto(`${service.url}${claimsPath(ids.organisationId)}/${ids.claimId}`);
		await page.getByRole('heading', { name: 'Progress Claim #1', exact: true }).waitFor();
		await page
			.getByRole('columnheader', { name: /Assessed/ })
			.getByRole('button')
			.click();
		await enter(page, 'Assessed', 'Subtotal', 'Switchboards', '300');
		await page.getByText('Switchboards requires justification').waitFor();
		expect(await page.getByRole('button', { name: 'Approve', exact: true }).isDisabled()).toBe(true);

		await page
			.getByRole('row', { name: /Switchboards/ })
			.getByRole('button', { name: 'Justification required' })
			.click();
		const dialog = page.getByRole('dialog', { name: 'Assessment Justification' });
		await dialog.getByText('Assessment Reduced').waitFor();
		await dialog.getByText('Difference: $200.00').waitFor();
		await dialog.getByLabel('Justification').fill('Only one board installed and tested this period.');
		await dialog.getByRole('button', { name: 'Add Justification' }).click();
		await dialog.getByText('Only one board installed and tested this period.').waitFor();
		await page.keyboard.press('Escape');
		await expect.poll(() => page.getByText('Switchboards requires justification').count()).toBe(0);

		await page.getByRole('button', { name: 'Save Assessment' }).click();
		await page.getByText('Assessment saved successfully').waitFor();
		await expect.poll(() => page.getByTestId('amount-this-claim').innerText()).toBe('$700.00');
		// Cabling 400: 20.00 + 7.50 + 1.25; switchboards assessed at 300: 20.00 + 5.00.
		await expect.poll(() => page.getByTestId('retention-held').innerText()).toBe('$53.75');
		await page.screenshot({ path: `${SCREENSHOTS}/claims-claim-assessed.png`, fullPage: true });

		await page.getByRole('button', { name: 'Approve', exact: true }).click();
		await page.getByRole('alertdialog', { name: 'Approve Claim' }).getByRole('button', { name: 'Confirm Approval' }).click();
		await page.getByText('Claim approved successfully').waitFor();
		await page.getByText('Approved', { exact: true }).first().waitFor();
		expect(errors).toEqual([]);
		await page.close();
	});

	it('shows both sides the same totals', async () => {
		const read = async (request: APIRequestContext, organisationId: string) =>
			(
				await json<{ claimsData: { claims: ClaimFigures[] } }>(
					request,
					`/api/project/${organisationId}/${ids.projectId}/contracts/${ids.contractId}/progressclaims`
				)
			).claimsData.claims;
		const seenByHost = await read(host.request, ids.organisationId);
		const seenBySub = await read(sub.request, ids.subOrganisationId);
		expect(seenByHost).toHaveLength(1);
		expect(seenByHost[0]).toMatchObject({ claimNumber: 1, status: 'approved', retentionHeld: 53.75 });
		const figures = (c: ClaimFigures) => [c.totalThisClaim, c.totalToDate, c.retentionHeld];
		expect(seenBySub.map(figures)).toEqual(seenByHost.map(figures));

		const footers: string[] = [];
		for (const [context, organisationId] of [
			[host, ids.organisationId],
			[sub, ids.subOrganisationId]
		] as const) {
			const page = await context.newPage();
			const errors = watch(page);
			await openClaimsPage(page, organisationId);
			const row = page.getByRole('row', { name: /Claim #1/ });
			await row.getByText('Approved').waitFor();
			footers.push(`${await row.innerText()} | ${await page.getByTestId('claims-footer').innerText()}`);
			if (context === sub) await page.screenshot({ path: `${SCREENSHOTS}/claims-list.png`, fullPage: true });
			expect(errors).toEqual([]);
			await page.close();
		}
		expect(footers[1]).toBe(footers[0]);
		// The approved claim counts what the host approved, not what was claimed.
		expect(footers[0]).toContain('Total Approved to Date $700.00');
	});

	it('previews and downloads the payment schedule of the approved claim', async () => {
		const page = await sub.newPage();
		await page.goto(`${service.url}${claimsPath(ids.subOrganisationId)}/${ids.claimId}`);
		await page.getByRole('heading', { name: 'Progress Claim #1', exact: true }).waitFor();
		// The eye button previews the approved claim's payment schedule inline.
		await page.getByRole('button', { name: 'Preview PDF' }).click();
		const preview = page.getByRole('dialog', { name: 'Payment Schedule - Claim #1' });
		const source = await preview.locator('object').getAttribute('data');
		expect(source).toContain('type=schedule&preview=true');
		const inline = await sub.request.get(new URL(source!, service.url).href);
		expect(inline.status()).toBe(200);
		expect(inline.headers()['content-type']).toContain('application/pdf');
		await page.keyboard.press('Escape');

		await page.getByRole('button', { name: 'Export options' }).click();
		const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('menuitem', { name: 'Download' }).last().click()]);
		expect(download.suggestedFilename()).toMatch(/\.pdf$/);
		const file = (await download.path())!;
		const bytes = await readFile(file);
		expect(bytes.subarray(0, 5).toString('latin1')).toBe('%PDF-');
		// Its first page as a picture beside the screenshots, to look at.
		await run('pdftoppm', ['-png', '-r', '70', '-f', '1', '-l', '1', '-singlefile', file, `${SCREENSHOTS}/claims-payment-schedule`]);
		await page.close();
	});
});
