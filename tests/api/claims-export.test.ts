/**
 * A claim's documents over real HTTP: a contract with a two-item schedule, claim #1 claimed,
 * submitted, assessed lower on one line with a justification and approved; then the progress
 * claim and the payment schedule as the claim page's Export PDF menu opens them. Each download is
 * checked with `qpdf --check` and read back with `pdftotext`.
 */
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Agent } from '../support/agent';
import { startService, type RunningService } from '../support/service';
import { projectWithSubcontractor, request, type Json } from './contracts-support';

let svc: RunningService;
let scratch: string;

beforeAll(async () => {
	svc = await startService();
	scratch = mkdtempSync(join(tmpdir(), 'brenso-claim-pdf-'));
});
afterAll(async () => {
	await svc?.stop();
	if (scratch) rmSync(scratch, { recursive: true, force: true });
});

/** Downloads a document: its status, headers and bytes saved to a file. */
async function download(agent: Agent, path: string) {
	const response = await fetch(agent.base + path, { headers: { cookie: agent.cookie } });
	const bytes = Buffer.from(await response.arrayBuffer());
	const file = join(scratch, `${Math.random().toString(36).slice(2)}.pdf`);
	writeFileSync(file, bytes);
	return { status: response.status, headers: response.headers, bytes, file };
}

/** The PDF's text in reading order, with runs of white space as single blanks. */
function pdfText(file: string): string {
	return execFileSync('pdftotext', ['-layout', '-enc', 'UTF-8', file, '-'], { encoding: 'utf8' }).replace(/\s+/g, ' ');
}

function qpdfCheck(file: string): boolean {
	try {
		execFileSync('qpdf', ['--check', file], { stdio: 'ignore' });
		return true;
	} catch {
		return false;
	}
}

async function contractWithClaim() {
	const { owner, organisationId, projectId, subId } = await projectWithSubcontractor(svc, {
		label: 'claimpdf',
		host: 'Harbour Build',
		project: 'Tower',
		sub: { name: 'Steelworks', discipline: 'Structural steel', firstName: 'Sam', lastName: 'Steel' }
	});

	for (const what of ['contract-types', 'contract-statuses'])
		expect((await request(owner, 'POST', `/api/projects/${projectId}/contracts/templates/${what}/defaults`, { organisationId })).status).toBe(200);
	const page = await request(owner, 'GET', `/api/project/${organisationId}/${projectId}/contracts/create`);
	const types = page.body.contractTypes as Json[];
	const statuses = page.body.contractStatuses as Json[];
	const users = await request(owner, 'GET', `/api/organisations/users?organisationId=${subId}`);
	const contact = (users.body as unknown as Json[])[0]!;
	const made = await request(owner, 'POST', `/api/projects/${projectId}/contracts`, {
		title: 'Structural steel',
		contractTypeId: types.find((t) => t.prefix === 'SC')!.id,
		contractStatusId: statuses[0]!.id,
		contractedOrganisationId: subId,
		contactIds: [contact.id],
		contractClassification: 'cost',
		retentionBasis: 'percentage',
		retentionInitialRate: '5',
		paymentTermsDays: '30',
		claimStartingNumber: '',
		submitWithWorkflow: false,
		items: [
			{ id: 'sectionAAAAAAAAAAAAAA', type: 'section', description: 'Ground floor', parentId: null, level: 0, order: 0 },
			{
				id: 'itemBBBBBBBBBBBBBBBBB',
				type: 'item',
				description: 'Columns',
				parentId: 'sectionAAAAAAAAAAAAAA',
				order: 0,
				quantity: '1',
				rate: '60000'
			},
			{ id: 'itemCCCCCCCCCCCCCCCCC', type: 'item', description: 'Beams', parentId: 'sectionAAAAAAAAAAAAAA', order: 1, quantity: '1', rate: '40000' }
		]
	});
	expect(made.status, JSON.stringify(made.body)).toBe(200);
	const contractId = made.body.contractId as string;
	const claims = `/api/contracts/${organisationId}/${projectId}/${contractId}/progressclaims`;
	const createdClaim = await request(owner, 'POST', claims, { action: 'create', periodStart: '2026-11-01', periodEnd: '2026-11-30', notes: null });
	expect(createdClaim.status, JSON.stringify(createdClaim.body)).toBe(200);
	const claim = createdClaim.body.claim as Json;
	return { owner, organisationId, projectId, contractId, claims, claimId: claim.id as string, contractNumber: made.body.contractNumber as string };
}

describe('claim documents', () => {
	it('serves the claim at any status and the payment schedule once approved, with reasons and the due date', async () => {
		const { owner, organisationId, projectId, contractId, claims, claimId, contractNumber } = await contractWithClaim();
		const claimPage = `/${organisationId}/${projectId}/contracts/${contractId}/progressclaims/${claimId}`;
		const data = await request(owner, 'GET', `/api/project/${organisationId}/${projectId}/contracts/${contractId}/progressclaims/${claimId}`);
		const rows = data.body.scheduleItems as Json[];
		const line = (description: string) => rows.find((r) => r.description === description)!.lineId as string;

		// Columns 25 % (15,000.00) and Beams 8,000.50 this claim.
		const saved = await request(owner, 'POST', claimPage, {
			action: 'update-lines',
			updates: [
				{ lineId: line('Columns'), percentageComplete: 25, claimedToDate: 15000, currentClaim: 15000 },
				{ lineId: line('Beams'), percentageComplete: 20, claimedToDate: 8000.5, currentClaim: 8000.5 }
			]
		});
		expect(saved.status, JSON.stringify(saved.body)).toBe(200);

		// The draft's claim document downloads; the payment schedule is refused until approval.
		const draft = await download(owner, `${claims}/${claimId}/export?type=claim`);
		expect(draft.status).toBe(200);
		expect(draft.headers.get('content-type')).toBe('application/pdf');
		expect(draft.headers.get('content-disposition')).toBe(`attachment; filename="Progress Claim 1 - ${contractNumber}.pdf"`);
		expect(qpdfCheck(draft.file)).toBe(true);
		const claimText = pdfText(draft.file);
		expect(claimText).toContain('Progress Claim #1');
		expect(claimText).toContain('1 Nov 2026 – 30 Nov 2026');
		expect(claimText).toContain('Columns $60,000.00 $0.00 $15,000.00 $15,000.00 25.00%');
		expect(claimText).toContain('$23,000.50');
		const early = await request(owner, 'GET', `${claims}/${claimId}/export?type=schedule`);
		expect(early).toMatchObject({ status: 409, body: { message: 'The payment schedule is available once the claim is approved' } });

		expect((await request(owner, 'POST', claims, { action: 'submit', claimId })).status).toBe(200);
		// The host assesses Columns down to 12,500.50 and writes why.
		const justified = await request(owner, 'POST', claimPage, {
			action: 'create-justification',
			claimLineId: line('Columns'),
			justificationText: 'Grid C columns not yet grouted',
			files: []
		});
		expect(justified.status, JSON.stringify(justified.body)).toBe(200);
		const assessed = await request(owner, 'POST', `${claims}/${claimId}/assess`, {
			generalExplanation: 'Assessment completed',
			lineAssessments: [
				{
					lineId: line('Columns'),
					assessedQuantity: null,
					assessedRate: 0,
					assessedAmountThisClaim: 12500.5,
					assessmentExplanation: 'Grid C columns not yet grouted'
				}
			]
		});
		expect(assessed.status, JSON.stringify(assessed.body)).toBe(200);
		const approved = await request(owner, 'POST', claims, { action: 'approve', claimId });
		expect(approved.status, JSON.stringify(approved.body)).toBe(200);
		// The payment terms of 30 days run from the period's end.
		expect((approved.body.claim as Json).dueDate).toBe('2026-12-30');

		const schedule = await download(owner, `${claims}/${claimId}/export?type=schedule&preview=true`);
		expect(schedule.status).toBe(200);
		expect(schedule.headers.get('content-disposition')).toBe(`inline; filename="Payment Schedule - Claim 1 - ${contractNumber}.pdf"`);
		expect(qpdfCheck(schedule.file)).toBe(true);
		const text = pdfText(schedule.file);
		expect(text).toContain('Payment Schedule – Claim #1');
		expect(text).toContain('Claimed amount $23,000.50');
		expect(text).toContain('Scheduled amount $20,501.00');
		expect(text).toContain('Columns $15,000.00 $12,500.50 -$2,499.50 Grid C columns not yet grouted');
		expect(text).toContain('Payment due date 30 Dec 2026');
		expect(text).toContain('Payment is due by 30 Dec 2026.');
	});
});
