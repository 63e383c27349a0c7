/**
 * Progress claims over real HTTP: a contract made through the contracts routes, then a claim
 * created on it with lines prepared from the schedule, claimed amounts recomputed by the service,
 * submission, an assessment that needs a justification, approval freezing the figures, and the
 * next claim starting from what was approved; line notes with files seen by the other party.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service';
import { claimsApi, entryFilePath } from '$lib/contracts/claims/api';
import { uploadEntryFiles } from '$lib/contracts/claims/files';
import { list, projectWithSubcontractor, request, signedInDirector, type Json } from './contracts-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

/** A host with a project, a subcontractor in it, and a contract of two items worth 1,500.00. */
async function contractWithSchedule() {
	const { owner, organisationId, projectId, subId, directorEmail } = await projectWithSubcontractor(svc, {
		label: 'claims',
		host: 'Claim Builders',
		project: 'Quay',
		sub: { name: 'Formers', discipline: 'Formwork', firstName: 'Fay', lastName: 'Former' }
	});

	for (const what of ['contract-types', 'contract-statuses'])
		expect((await request(owner, 'POST', `/api/projects/${projectId}/contracts/templates/${what}/defaults`, { organisationId })).status).toBe(200);
	const form = await request(owner, 'GET', `/api/project/${organisationId}/${projectId}/contracts/create`);
	const type = list(form.body.contractTypes)[0]!;
	const status = list(form.body.contractStatuses)[0]!;
	const users = await request(owner, 'GET', `/api/organisations/users?organisationId=${subId}`);
	const contact = (users.body as unknown as Json[])[0]!;
	const made = await request(owner, 'POST', `/api/projects/${projectId}/contracts`, {
		title: 'Formwork package',
		contractTypeId: type.id,
		contractStatusId: status.id,
		contractedOrganisationId: subId,
		contactIds: [contact.id],
		contractClassification: 'cost',
		retentionBasis: 'percentage',
		retentionInitialRate: '5',
		paymentTermsDays: '14',
		claimStartingNumber: '3',
		submitWithWorkflow: false,
		items: [
			{ id: 'sectionSSSSSSSSSSSSSS', type: 'section', description: 'Podium', parentId: null, level: 0, order: 0 },
			{ id: 'itemAAAAAAAAAAAAAAAAA', type: 'item', description: 'Slab', parentId: 'sectionSSSSSSSSSSSSSS', order: 0, quantity: 10, rate: 100 },
			{ id: 'itemBBBBBBBBBBBBBBBBB', type: 'item', description: 'Columns', parentId: null, order: 1, quantity: '1', rate: '500' }
		]
	});
	expect(made.status).toBe(200);
	return { owner, organisationId, projectId, subId, directorEmail, contractId: made.body.contractId as string };
}

describe('progress claims', () => {
	it('creates, recomputes, submits, assesses with a justification, approves and carries the approved amounts forward', async () => {
		const { owner, organisationId, projectId, contractId } = await contractWithSchedule();
		const claims = `/api/contracts/${organisationId}/${projectId}/${contractId}/progressclaims`;
		const pageData = `/api/project/${organisationId}/${projectId}/contracts/${contractId}/progressclaims`;
		const claimPage = (id: string) => `/${organisationId}/${projectId}/contracts/${contractId}/progressclaims/${id}`;

		const empty = await request(owner, 'GET', pageData);
		expect(empty).toMatchObject({
			status: 200,
			body: { success: true, claimsData: { claims: [], permissions: { canSubmit: true, canApprove: true }, contract: { title: 'Formwork package' } } }
		});

		const refused = await request(owner, 'POST', claims, { action: 'create', periodStart: '2026-05-31', periodEnd: '2026-05-01', notes: null });
		expect(refused).toMatchObject({ status: 400, body: { success: false, message: expect.any(String) } });

		const made = await request(owner, 'POST', claims, { action: 'create', periodStart: '2026-05-01', periodEnd: '2026-05-31', notes: 'May' });
		expect(made).toMatchObject({
			status: 200,
			body: { success: true, message: 'Claim #3 created', claim: { claimNumber: 3, status: 'draft', dueDate: '2026-06-14', lineCount: 2 } }
		});
		const claimId = (made.body.claim as Json).id as string;

		let page = await request(owner, 'GET', `${pageData}/${claimId}`);
		expect(page.status).toBe(200);
		const lines = list((page.body.claim as Json).lines);
		expect(lines.map((l) => l.whenComplete)).toEqual([1000, 500]);
		const rows = list(page.body.scheduleItems);
		expect(rows.map((r) => r.type)).toEqual(['section', 'item', 'item']);
		expect(rows[1]!.lineId).toBe(lines[0]!.id);

		// The claim page's address takes its line actions by POST and still opens the page.
		const opened = await owner.send(claimPage(claimId));
		expect(opened.status).toBe(200);
		expect(opened.headers.get('content-type')).toContain('text/html');

		// Figures that do not add up are recomputed from the entry that counts.
		const saved = await request(owner, 'POST', claimPage(claimId), {
			action: 'update-lines',
			updates: [
				{ lineId: lines[0]!.id, percentageComplete: 99, claimedToDate: 400, currentClaim: 1 },
				{ lineId: lines[1]!.id, percentageComplete: 120, claimedToDate: null, currentClaim: null }
			]
		});
		expect(saved.status).toBe(200);
		page = await request(owner, 'GET', `${pageData}/${claimId}`);
		expect(page.body.claim).toMatchObject({ totalThisClaim: 900, totalToDate: 900, retentionHeld: 45 });
		expect(list((page.body.claim as Json).lines)[1]).toMatchObject({ percentageComplete: 100, currentClaim: 500 });

		expect(await request(owner, 'POST', claims, { action: 'submit', claimId })).toMatchObject({
			status: 200,
			body: { claim: { status: 'submitted', submitted: { timestamp: expect.any(String) } } }
		});
		expect((await request(owner, 'POST', claimPage(claimId), { action: 'update-lines', updates: [] })).status).toBe(409);

		const assessed = await request(owner, 'POST', `${claims}/${claimId}/assess`, {
			generalExplanation: 'Assessment completed',
			lineAssessments: [
				{ lineId: lines[0]!.id, assessedQuantity: 3, assessedRate: 100, assessedAmountThisClaim: 300, assessmentExplanation: 'Assessment reduced' }
			]
		});
		expect(assessed).toMatchObject({ status: 200, body: { linesRequiringJustification: [lines[0]!.id] } });
		expect((await request(owner, 'POST', claims, { action: 'approve', claimId })).status).toBe(409);
		const justified = await request(owner, 'POST', claimPage(claimId), {
			action: 'create-justification',
			claimLineId: lines[0]!.id,
			justificationText: 'Slab 30% poured',
			files: []
		});
		expect(justified).toMatchObject({ status: 200, body: { justificationId: expect.any(String) } });
		expect(await request(owner, 'POST', claims, { action: 'approve', claimId })).toMatchObject({
			status: 200,
			body: { message: 'Claim #3 approved', claim: { status: 'approved', assessedTotal: 800, retentionHeld: 40 } }
		});

		// Approved figures stay; the reference may still be set.
		expect((await request(owner, 'DELETE', `${claims}/${claimId}`)).status).toBe(409);
		expect(await request(owner, 'PATCH', `${claims}/${claimId}`, { action: 'update-external-reference', externalReference: 'INV-42' })).toMatchObject(
			{
				status: 200,
				body: { externalReference: 'INV-42' }
			}
		);

		const next = await request(owner, 'POST', claims, { action: 'create', periodStart: '2026-06-01', periodEnd: '2026-06-30', notes: null });
		expect(next.body.claim).toMatchObject({ claimNumber: 4 });
		const nextId = (next.body.claim as Json).id as string;
		page = await request(owner, 'GET', `${pageData}/${nextId}`);
		expect(list((page.body.claim as Json).lines).map((l) => l.previouslyApproved)).toEqual([300, 500]);
		expect(page.body).toMatchObject({ totalRetentionHeld: 40, membershipRole: 'host', permissions: { canEditClaimed: true } });

		const listing = await request(owner, 'GET', pageData);
		expect(list((listing.body.claimsData as Json).claims).map((c) => c.claimNumber)).toEqual([4, 3]);
		expect((listing.body.claimsData as Json).contractStatusSummary).toMatchObject({ contractWorksApproved: 800, retentionHeld: 40 });

		expect((await request(owner, 'DELETE', `${claims}/${nextId}`)).status).toBe(200);
	});

	it('keeps files on a line note for the other party and refuses uploads that are not the author’s own for this claim', async () => {
		const { owner, organisationId, projectId, subId, directorEmail, contractId } = await contractWithSchedule();
		const sub = await signedInDirector(svc, directorEmail);
		const hostPlace = { organisationId, projectId, contractId };
		const subPlace = { organisationId: subId, projectId, contractId };
		const hostApi = claimsApi(hostPlace, owner.send);
		const made = await hostApi.create('2026-05-01', '2026-05-31', null);
		if (!made.ok) throw new Error(made.error);
		const claimId = made.data.claim!.id;
		const other = await hostApi.create('2026-06-01', '2026-06-30', null);
		if (!other.ok) throw new Error(other.error);
		const page = await hostApi.claimPage(claimId);
		if (!page.ok) throw new Error(page.error);
		const lineId = page.data.claim.lines[0]!.id;

		const photo = new File(['formwork stripped'], 'Level 2 photo.txt', { type: 'text/plain' });
		const files = await uploadEntryFiles(hostPlace, claimId, 'notes', [photo], owner.send);
		expect(files[0]!.filePath).toMatch(
			new RegExp(`^contracts/${contractId}/progress-claims/${claimId}/notes/[A-Za-z0-9_-]{21}-Level-2-photo\\.txt$`)
		);

		// Someone else's upload, or one made for another claim, is refused before anything is kept.
		const theirs = await uploadEntryFiles(subPlace, claimId, 'notes', [new File(['x'], 'theirs.txt')], sub.send);
		const elsewhere = await uploadEntryFiles(hostPlace, other.data.claim!.id, 'notes', [new File(['x'], 'later.txt')], owner.send);
		for (const bad of [theirs, elsewhere]) {
			const refused = await hostApi.createNote(claimId, lineId, 'Stripped', [...files, ...bad]);
			expect(refused).toMatchObject({ ok: false, status: 400 });
		}

		const note = await hostApi.createNote(claimId, lineId, 'Stripped on the 12th', files);
		if (!note.ok) throw new Error(note.error);
		const noteId = note.data.noteId!;
		expect(noteId).toHaveLength(21);

		// The subcontractor sees the note with its file and downloads it.
		const seen = await claimsApi(subPlace, sub.send).claimPage(claimId);
		if (!seen.ok) throw new Error(seen.error);
		const row = seen.data.scheduleItems.find((r) => r.lineId === lineId)!;
		expect(row.notes).toMatchObject([
			{ noteText: 'Stripped on the 12th', files: [{ documentId: files[0]!.documentId, fileName: 'Level 2 photo.txt', fileSize: 17 }] }
		]);
		const download = await sub.send(entryFilePath(subPlace, claimId, files[0]!.documentId));
		expect(download.status).toBe(200);
		expect(await download.text()).toBe('formwork stripped');
		expect(download.headers.get('content-disposition')).toContain('attachment');

		// The note's author deletes it, and its file goes with it.
		expect((await claimsApi(subPlace, sub.send).deleteNote(claimId, noteId)).ok).toBe(false);
		expect((await hostApi.deleteNote(claimId, noteId)).ok).toBe(true);
		expect((await sub.send(entryFilePath(subPlace, claimId, files[0]!.documentId))).status).toBe(404);
	});
});
