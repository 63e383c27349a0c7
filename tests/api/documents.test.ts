/**
 * The document register over real HTTP through the client's own calls: files stored and turned
 * into provisional records, registration giving them the project's numbers, a new revision of a
 * number, the refused duplicate revision, obsolescence and deletion; and the configuration's
 * items with their client-made ids.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { documentCalls } from '$lib/documents/api';
import { Agent } from '../support/agent';
import { startService, type RunningService } from '../support/service';
import { GOOD_PASSWORD, freshEmail, lastCode } from './auth-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

class Person extends Agent {
	readonly documents = documentCalls(this.send);
	constructor(
		base: string,
		readonly email: string
	) {
		super(base);
	}
	/** A JSON request the client's typed calls do not cover; the raw answer. */
	async json(method: string, path: string, body?: unknown) {
		const response = await this.send(path, {
			method,
			headers: { 'Content-Type': 'application/json' },
			body: body === undefined ? undefined : JSON.stringify(body)
		});
		return { status: response.status, body: (await response.json()) as Record<string, unknown> };
	}
}

function data<T>(result: { ok: true; data: T } | { ok: false; error: string }): T {
	if (!result.ok) throw new Error(result.error);
	return result.data;
}

async function hostWithProject(tag: string) {
	const owner = new Person(svc.url, freshEmail(tag));
	expect((await owner.auth.signup({ email: owner.email, password: GOOD_PASSWORD })).ok).toBe(true);
	expect(await owner.auth.verifyEmail(owner.email, await lastCode(svc.dataDir, owner.email))).toMatchObject({ ok: true });
	const created = await owner.org.create({ name: `${tag} Builders ${Date.now()}`, description: '', businessNumber: '', accountType: 'host' });
	const organisationId = data(created).data.id;
	const { projectId } = data(await owner.project.create('Riverside', organisationId));
	return { owner, organisationId, projectId };
}

const localId = () => Array.from({ length: 21 }, () => 'abcdefghijklmnopqrstuvwxyz0123456789'[Math.floor(Math.random() * 36)]).join('');

describe('document register', () => {
	it('stores, registers with project numbers, supersedes, refuses a duplicate revision, obsoletes and deletes', async () => {
		const { owner, organisationId, projectId } = await hostWithProject('register');
		expect((await owner.json('POST', '/api/tool-defaults', { organisationId })).status).toBe(200);
		expect((await owner.json('POST', `/api/projects/${projectId}/activate-templates/documents`, { organisationId })).status).toBe(200);

		// Two uploads become provisional records with placeholder numbers.
		const ids: string[] = [];
		for (const name of ['ground floor.pdf', 'roof.pdf']) {
			const id = localId();
			const stored = await owner.documents.storeFile(new Blob([`%PDF-1.4 ${name}`], { type: 'application/pdf' }), name, {
				key: `documents/${id}-${name.replace(/\s+/g, '-')}`,
				contentType: 'application/pdf',
				projectId,
				organisationId
			});
			const documentId = data(stored).documentId;
			const made = data(
				await owner.documents.registerCreate({
					documentId,
					documentNumber: `DOC-${id}`,
					title: name,
					revision: '1',
					discipline: 'General',
					organisationId
				})
			);
			expect(made.data?.registerId).toBe(documentId);
			ids.push(documentId);
		}
		const record = data(await owner.documents.record(ids[0]!)).data;
		expect(record).toMatchObject({ id: ids[0], documentId: ids[0], fileName: 'ground floor.pdf', revision: '1' });
		const options = data(await owner.documents.options(organisationId, projectId)).data;
		const general = options.documentDisciplines.find((d) => d.name === 'General');
		expect(record.disciplineId).toBe(general?.id);

		// Registering gives them the project's numbers.
		const registered = await owner.json('POST', '/api/documents/register-status', { documentIds: ids });
		expect(registered.body).toMatchObject({ type: 'success' });
		let page = data(await owner.documents.registerPage(organisationId, projectId)).documents;
		expect(page.data.map((r) => r.documentNumber).sort()).toEqual(['DOC-0001', 'DOC-0002']);
		const first = page.data.find((r) => r.id === ids[0])!;
		expect(first).toMatchObject({ fileName: 'ground floor.pdf', discipline: 'General', hasMail: false, isOlderRevision: false });

		// A new revision of DOC-0001; the same revision again is refused.
		const superseding = async (revision: string) => {
			const id = localId();
			const stored = data(
				await owner.documents.storeFile(new Blob(['%PDF-1.4 rev'], { type: 'application/pdf' }), 'ground floor B.pdf', {
					key: `documents/${id}-ground-floor-B.pdf`,
					contentType: 'application/pdf',
					projectId,
					organisationId
				})
			);
			return owner.documents.registerCreate({
				documentId: stored.documentId,
				documentNumber: first.documentNumber,
				title: first.documentName,
				revision,
				organisationId,
				registered: 1
			});
		};
		expect((await superseding('2')).ok).toBe(true);
		const again = await superseding('2');
		expect(again).toMatchObject({ ok: false, status: 409 });
		page = data(await owner.documents.registerPage(organisationId, projectId)).documents;
		// The page data holds the current revisions; the history and a number's revisions come on request.
		expect(page.data.find((r) => r.documentNumber === 'DOC-0001')?.revision).toBe('2');
		expect(page.allDocuments).toEqual([]);
		const revisions = data(await owner.documents.revisions(organisationId, projectId, 'DOC-0001')).documents.revisionHistory;
		expect(revisions['DOC-0001']?.map((r) => r.revision)).toEqual(['2', '1']);
		let history = data(await owner.documents.registerHistory(organisationId, projectId)).documents.allDocuments;
		expect(history.find((r) => r.id === ids[0])?.isOlderRevision).toBe(true);

		// Obsolete: out of the current view, kept in the history.
		expect(data(await owner.documents.markObsolete([ids[1]!])).message).toBe('1 document marked as obsolete');
		page = data(await owner.documents.registerPage(organisationId, projectId)).documents;
		expect(page.data.map((r) => r.documentNumber)).toEqual(['DOC-0001']);
		history = data(await owner.documents.registerHistory(organisationId, projectId)).documents.allDocuments;
		expect(history.find((r) => r.id === ids[1])?.obsolete).toBe(1);

		// Deleting removes the record; the stored file goes with it.
		expect((await owner.documents.remove(ids[1]!)).ok).toBe(true);
		expect(await owner.documents.record(ids[1]!)).toMatchObject({ ok: false, status: 404 });
	});

	it('keeps client-made configuration ids to their scope', async () => {
		const a = await hostWithProject('config-a');
		const b = await hostWithProject('config-b');
		const created = await a.owner.json('POST', '/api/documents/templates/types', {
			id: 'shared-id-1',
			name: 'Drawing',
			description: null,
			organisationId: a.organisationId
		});
		expect(created.status).toBe(200);
		expect(created.body).toMatchObject({ id: 'shared-id-1', name: 'Drawing', level: 'organisation' });

		const taken = await b.owner.json('POST', '/api/documents/templates/types', {
			id: 'shared-id-1',
			name: 'Mine',
			description: null,
			organisationId: b.organisationId
		});
		expect(taken.status).toBe(409);
		expect((await b.owner.json('PUT', '/api/documents/templates/types/shared-id-1', { name: 'Mine', description: null })).status).toBe(404);
		expect((await b.owner.json('DELETE', '/api/documents/templates/types/shared-id-1')).status).toBe(404);
		const tools = await a.owner.json('GET', `/api/organisation/${a.organisationId}/tools`);
		expect(tools.body.documentTypes).toEqual([expect.objectContaining({ id: 'shared-id-1', name: 'Drawing' })]);
	});
});
