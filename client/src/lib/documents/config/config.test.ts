import { describe, expect, it } from 'vitest';
import type { ApiResult, Transport } from '$lib/api/core';
import { pendingActivations, switchAll, switchAllToast } from './activation';
import { configCalls, configEndpoints } from './api';
import { kindTexts } from './texts';

function answering(status: number, body: unknown) {
	const sent: { path: string; method?: string; body: unknown }[] = [];
	const send: Transport = async (path, init) => {
		sent.push({ path, method: init?.method, body: init?.body ? JSON.parse(String(init.body)) : undefined });
		return new Response(JSON.stringify(body), { status });
	};
	return { send, sent };
}

const item = (id: string, isActive?: boolean) => ({ id, isActive });

describe('activate all and deactivate all', () => {
	it.each([
		['every item already active sends nothing', [item('a', true), item('b', true)], true, []],
		['every item already inactive sends nothing', [item('a', false), item('b')], false, []],
		['only the items in the other state are sent', [item('a', true), item('b', false), item('c')], true, ['b', 'c']],
		['deactivating picks the active ones', [item('a', true), item('b', false), item('c', true)], false, ['a', 'c']]
	])('%s', async (_case, items, wanted, expected) => {
		expect(pendingActivations(items, wanted).map((i) => i.id)).toEqual(expected);
		const asked: string[] = [];
		const outcome = await switchAll(items, wanted, async (i) => {
			asked.push(i.id);
			return { ok: true, data: {} };
		});
		expect(asked).toEqual(expected);
		expect(outcome).toEqual({ changed: expected, failures: [], sent: expected.length });
	});

	it('sends every request before any answer arrives, and keeps only the successes', async () => {
		const started: string[] = [];
		const answers: Record<string, (result: ApiResult<unknown>) => void> = {};
		const running = switchAll([item('a'), item('b'), item('c')], true, (i) => {
			started.push(i.id);
			return new Promise((resolve) => (answers[i.id] = resolve));
		});
		expect(started).toEqual(['a', 'b', 'c']);
		answers.c!({ ok: true, data: {} });
		answers.a!({ ok: false, status: 409, error: 'Not allowed here', fieldErrors: {} });
		answers.b!({ ok: true, data: {} });
		expect(await running).toEqual({ changed: ['b', 'c'], failures: ['Not allowed here'], sent: 3 });
	});

	it('a request that throws counts as a failure', async () => {
		const outcome = await switchAll([item('a')], true, () => Promise.reject(new Error('offline')));
		expect(outcome).toEqual({ changed: [], failures: [''], sent: 1 });
	});

	const texts = kindTexts('discipline', 'project');
	const fallback = configEndpoints.kinds.discipline.activate.failure;
	it.each([
		[
			'all succeeded',
			{ changed: ['a'], failures: [], sent: 1 },
			true,
			{ kind: 'success', text: 'All document disciplines activated for this project' }
		],
		[
			'nothing to send',
			{ changed: [], failures: [], sent: 0 },
			false,
			{ kind: 'success', text: 'All document disciplines deactivated for this project' }
		],
		['the service gave a reason', { changed: [], failures: ['Project is archived'], sent: 1 }, false, { kind: 'error', text: 'Project is archived' }],
		[
			'no reason given',
			{ changed: [], failures: [fallback, ''], sent: 2 },
			false,
			{ kind: 'error', text: 'Failed to deactivate all document disciplines' }
		]
	])('toast when %s', (_case, outcome, wanted, expected) => {
		expect(switchAllToast(outcome, { done: texts.allDone(wanted), failed: texts.allFailed(wanted), requestFallback: fallback })).toEqual(expected);
	});
});

describe('configuration calls', () => {
	it('sends a status created without a style as "default", and only statuses carry a style', async () => {
		const { send, sent } = answering(200, {
			success: true,
			data: { id: 'n1', name: 'For Review', description: null, documentStatusStyle: 'default' }
		});
		const calls = configCalls(send);
		const created = await calls.create('status', { name: ' For Review ', description: ' ', documentStatusStyle: '' }, { organisationId: 'o1' }, 'n1');
		expect(created).toMatchObject({ ok: true, data: { id: 'n1', name: 'For Review', documentStatusStyle: 'default' } });
		await calls.create('type', { name: 'Drawing', description: 'Plans' }, { organisationId: 'o1', projectId: 'p1' }, 't1');
		await calls.update('status', 'n1', { name: 'Approved', description: '', documentStatusStyle: 'success' });
		expect(sent).toEqual([
			{
				path: '/api/documents/templates/statuses',
				method: 'POST',
				body: { id: 'n1', name: 'For Review', description: null, documentStatusStyle: 'default', organisationId: 'o1' }
			},
			{
				path: '/api/documents/templates/types',
				method: 'POST',
				body: { id: 't1', name: 'Drawing', description: 'Plans', organisationId: 'o1', projectId: 'p1' }
			},
			{ path: '/api/documents/templates/statuses/n1', method: 'PUT', body: { name: 'Approved', description: null, documentStatusStyle: 'success' } }
		]);
	});

	it('makes a 21-character id for a new item', async () => {
		const { send, sent } = answering(200, { id: 'x', name: 'X' });
		await configCalls(send).create('discipline', { name: 'Civil', description: '' }, { organisationId: 'o1' });
		expect((sent[0]!.body as { id: string }).id).toMatch(/^[A-Za-z0-9_-]{21}$/);
	});

	it('takes defaults from the organisation or the project path, and activations name their own id field', async () => {
		const { send, sent } = answering(200, { success: true, data: [{ id: 'd1', name: 'Drawing' }] });
		const calls = configCalls(send);
		expect(await calls.createDefaults('type', { organisationId: 'o1' })).toMatchObject({
			ok: true,
			data: [{ id: 'd1', name: 'Drawing', description: null }]
		});
		await calls.createDefaults('discipline', { organisationId: 'o1', projectId: 'p1' });
		await calls.activate('type', 't1', 'p1', true);
		await calls.activate('status', 's1', 'p1', false);
		await calls.activate('discipline', 'd1', 'p1', true);
		expect(sent.map((s) => [s.path, s.body])).toEqual([
			['/api/documents/templates/document-types/defaults', { organisationId: 'o1' }],
			['/api/projects/p1/documents/templates/document-disciplines/defaults', { organisationId: 'o1' }],
			['/api/documents/document-types/activate', { documentTypeId: 't1', projectId: 'p1', isActive: true }],
			['/api/documents/document-statuses/activate', { documentStatusId: 's1', projectId: 'p1', isActive: false }],
			['/api/documents/document-disciplines/activate', { documentDisciplineId: 'd1', projectId: 'p1', isActive: true }]
		]);
	});

	it("shows the service's reason for a refused delete, else the fixed text", async () => {
		expect(await configCalls(answering(409, { error: 'This document type is used by 3 documents' }).send).remove('type', 't1')).toMatchObject({
			ok: false,
			status: 409,
			error: 'This document type is used by 3 documents'
		});
		expect(await configCalls(answering(500, {}).send).remove('status', 's1')).toMatchObject({ ok: false, error: 'Failed to delete document status' });
	});
});

describe('texts', () => {
	it.each([
		[
			'type',
			'organisation',
			'Add Document Type',
			'Create a new document type template for your organisation',
			'Document type added successfully',
			'Default document types created successfully'
		],
		[
			'status',
			'project',
			'Add Document Status',
			'Create a new document status template for this project',
			'Document status added successfully',
			'Default document statuses created successfully'
		],
		[
			'discipline',
			'project',
			'Add Document Discipline',
			'Create a new document discipline template for this project',
			'Document discipline added successfully',
			'Default document disciplines created successfully'
		]
	] as const)('of the %s list on the %s page', (kind, scope, addTitle, addDescription, added, defaultsCreated) => {
		expect(kindTexts(kind, scope)).toMatchObject({ addTitle, addDescription, added, defaultsCreated });
	});

	it('of edits, deletes and switch-alls', () => {
		const t = kindTexts('type', 'organisation');
		expect([t.editTitle, t.editDescription, t.updated, t.deleted, t.deleteQuestion, t.allDone(true), t.allFailed(true)]).toEqual([
			'Edit Document Type',
			'Make changes to the document type',
			'Document type updated successfully',
			'Document type deleted successfully',
			'Are you sure you want to delete this document type? This action cannot be undone.',
			'All document types activated for this project',
			'Failed to activate all document types'
		]);
	});
});
