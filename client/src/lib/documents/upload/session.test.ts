import { describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '$lib/api/core';
import type { UploadCalls } from './api';
import { UploadSession, formDate, type Notifier } from './session.svelte';
import type { RawSend } from './transport';

const ok = <T>(data: T): ApiResult<T> => ({ ok: true, data });
const fail = (status: number, error: string): ApiResult<never> => ({ ok: false, status, error, fieldErrors: {} });

function recorder() {
	const toasts: string[] = [];
	const push = (kind: string) => (text: string, options?: { description?: string }) => {
		toasts.push(`${kind}: ${text}${options?.description ? ` | ${options.description}` : ''}`);
		return toasts.length;
	};
	const notify: Notifier = { success: push('success'), error: push('error'), info: push('info'), loading: push('loading'), dismiss: vi.fn() };
	return { notify, toasts };
}

function record(documentId: string, fields: Record<string, string> = {}) {
	return { id: documentId, documentId, fileName: 'f', documentNumber: `DOC-${documentId}`, title: 't', revision: '1', ...fields };
}

/** A service double: stored files get ids d1, d2, ...; `overrides` replace single calls. */
function fakeCalls(overrides: Partial<UploadCalls> = {}) {
	const log: string[] = [];
	const records = new Map<string, ReturnType<typeof record>>();
	const calls = {
		createRecord: vi.fn(async (body: Record<string, unknown>) => {
			records.set(String(body.documentId), record(String(body.documentId)));
			return ok({ data: { registerId: 'r', organisationUserId: 'ou' } });
		}),
		loadRecord: vi.fn(async (id: string) => (records.has(id) ? ok({ data: records.get(id)! }) : fail(404, 'Not found'))),
		saveRecord: vi.fn(async () => ok({ type: 'success' })),
		bulkUpdate: vi.fn(async () => ok({ type: 'success' })),
		saveGrid: vi.fn(async () => ok({ type: 'success', message: 'Saved' })),
		process: vi.fn(async (id: string) => ok({ data: { 'Document Number': `A-10${id.slice(1)}`, Revision: 'B' } as Record<string, unknown> })),
		updateFields: vi.fn(async () => ok(null)),
		registerStatus: vi.fn(async () => ok({ type: 'success' })),
		tempStatus: vi.fn(async () => ok({ type: 'success' })),
		deleteStored: vi.fn(async (key: string) => (log.push(`delete file ${key}`), ok(null))),
		deleteRecord: vi.fn(async (id: string) => (log.push(`delete record ${id}`), ok({}))),
		optionLists: vi.fn(async () =>
			ok({
				data: {
					documentTypes: [{ id: 't1', name: 'Drawing' }],
					documentStatuses: [
						{ id: 's1', name: 'Approved' },
						{ id: 's2', name: 'Draft' }
					],
					documentDisciplines: []
				}
			})
		),
		projectOrganisations: vi.fn(async () => ok({ data: [] })),
		...overrides
	};
	return { calls: calls as typeof calls & UploadCalls, log, records };
}

function session(calls: UploadCalls, raw?: RawSend) {
	let stored = 0;
	const defaultRaw: RawSend = async () => ({ status: 200, text: JSON.stringify({ documentId: `d${++stored}` }), etag: null });
	const { notify, toasts } = recorder();
	const s = new UploadSession({
		organisationId: 'o',
		projectId: 'p',
		calls,
		uploader: { raw: raw ?? defaultRaw, reportsProgress: true },
		notify,
		sleep: async () => undefined
	});
	return { s, toasts };
}

const pdf = (name: string) => new File(['%PDF-1.4'], name, { type: 'application/pdf' });

describe('adding files', () => {
	it('uploads every file, creates its provisional record and views the last one', async () => {
		const { calls } = fakeCalls();
		const { s, toasts } = session(calls);
		await s.addFiles([pdf('a.pdf'), new File(['x'], 'b.png')]);
		expect(s.entries.map((entry) => [entry.name, entry.uploadStatus, entry.progress, entry.documentId])).toEqual([
			['a.pdf', 'uploaded', 100, 'd1'],
			['b.png', 'uploaded', 100, 'd2']
		]);
		expect(s.entries[1]!.type).toBe('image/png');
		const first = vi.mocked(calls.createRecord).mock.calls[0]![0];
		expect(first).toEqual({
			documentId: 'd1',
			documentNumber: `DOC-${s.entries[0]!.id}`,
			title: 'a.pdf',
			revision: '1',
			discipline: 'General',
			organisationId: 'o'
		});
		expect(s.viewedId).toBe(s.entries[1]!.id);
		expect(s.forms.d1!.documentNumber).toBe('DOC-d1');
		expect(toasts).toContain('success: Successfully uploaded b.png');
	});

	it('shows the failure on the entry and retries a lagging record three times', async () => {
		const { calls } = fakeCalls({ loadRecord: vi.fn(async () => fail(404, 'Not found')) });
		const raw: RawSend = async (_m, url) =>
			url.includes('bad') ? { status: 403, text: '', etag: null } : { status: 200, text: '{"documentId":"d1"}', etag: null };
		const { s, toasts } = session(calls, raw);
		await s.addFiles([pdf('bad.pdf'), pdf('good.pdf')]);
		expect(s.entries[0]!).toMatchObject({ uploadStatus: 'error', error: 'Storage limit exceeded' });
		expect(toasts).toContain('error: Failed to upload bad.pdf');
		expect(calls.loadRecord).toHaveBeenCalledTimes(4);
		expect(toasts).toContain('error: Failed to load document details for d1');
	});
});

describe('extraction', () => {
	async function uploaded(names: string[], overrides: Partial<UploadCalls> = {}) {
		const fake = fakeCalls(overrides);
		const made = session(fake.calls);
		await made.s.addFiles(names.map(pdf));
		made.s.selectAll(true);
		made.toasts.length = 0;
		return { ...fake, ...made };
	}

	it('learns from the first PDF, sends the patterns with the rest, skips other files', async () => {
		const { s, calls, toasts } = await uploaded(['1.pdf', '2.pdf', '3.pdf', 'notes.docx']);
		await s.extract();
		expect(vi.mocked(calls.process).mock.calls.map((args) => [args[0], args[1]])).toEqual([
			['d1', undefined],
			['d2', expect.objectContaining({ documentNumberExample: 'A-101', revisionFormat: 'letter' })],
			['d3', expect.objectContaining({ documentNumberExample: 'A-101' })]
		]);
		expect(toasts).toEqual(
			expect.arrayContaining([
				'info: Learning patterns from first document...',
				'info: Learned patterns: doc number format, revision format',
				'info: Processing 2 remaining documents with learned patterns...',
				'info: Auto-selected Type, Status, and Discipline for 1.pdf | Please review and save the changes',
				'success: All 3 documents processed successfully'
			])
		);
		// The working status wins; no type was extracted, so none is sent.
		expect(calls.updateFields).toHaveBeenCalledWith('d1', { statusId: 's2' });
		const first = s.entries[0]!;
		expect(s.display(first)).toBe('check');
		expect(s.forms.d1!.documentNumber).toBe('A-101');
		expect(s.isUnsaved(first)).toBe(true);
		expect(s.canFinish).toBe(false);
		expect(s.entries[3]!.uploadStatus).toBe('uploaded');
	});

	it('runs the remaining documents at most four at a time', async () => {
		let running = 0;
		let most = 0;
		const process = vi.fn(async () => {
			running++;
			most = Math.max(most, running);
			await new Promise((resolve) => setTimeout(resolve, 5));
			running--;
			return ok({ data: {} as Record<string, unknown> });
		});
		const { s, toasts } = await uploaded(
			Array.from({ length: 10 }, (_, i) => `${i}.pdf`),
			{ process } as Partial<UploadCalls>
		);
		await s.extract();
		expect(process).toHaveBeenCalledTimes(10);
		expect(most).toBe(4);
		expect(toasts).toContain('info: Processing 9 remaining documents...');
	});

	it('counts failures and stops when the first document is cancelled', async () => {
		const failing = await uploaded(['a.pdf', 'b.pdf'], {
			process: vi.fn(async (id: string) => (id === 'd2' ? fail(500, '') : ok({ data: {} as Record<string, unknown> })))
		} as Partial<UploadCalls>);
		await failing.s.extract();
		expect(failing.s.entries[1]!).toMatchObject({ uploadStatus: 'error', error: 'Failed to process file' });
		expect(failing.toasts).toContain('info: Processed 1 of 2 documents');

		const cancelled = await uploaded(['a.pdf', 'b.pdf'], {
			process: vi.fn(
				(_id: string, _p: unknown, signal?: AbortSignal) =>
					new Promise((_resolve, reject) => signal?.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError'))))
			)
		} as unknown as Partial<UploadCalls>);
		const run = cancelled.s.extract();
		await vi.waitFor(() => expect(cancelled.s.entries[0]!.uploadStatus).toBe('processing'));
		cancelled.s.cancelExtraction();
		await run;
		expect(cancelled.s.entries.map((entry) => entry.uploadStatus)).toEqual(['uploaded', 'uploaded']);
		expect(cancelled.toasts).toContain('info: AI processing cancelled');
	});

	it('asks for a PDF when none is selected', async () => {
		const { s, toasts } = await uploaded([]);
		await s.addFiles([new File(['x'], 'a.docx')]);
		s.selectAll(true);
		await s.extract();
		expect(toasts.at(-1)).toBe('error: Please select at least one PDF document to process');
	});
});

describe('saving and finishing', () => {
	it('marks only the entries a partial grid save did not name as Ready', async () => {
		const { calls } = fakeCalls({
			saveGrid: vi.fn(async () => ok({ type: 'partial', message: '1 of 2 saved', details: { failed: 1, failedIds: ['d2'] } }))
		} as Partial<UploadCalls>);
		const { s, toasts } = session(calls);
		await s.addFiles([pdf('a.pdf'), pdf('b.pdf')]);
		s.edit('d1', 'title', 'Plan');
		s.edit('d2', 'title', 'Section');
		s.selectAll(true);
		expect(s.registerHint).toBe('Cannot register: 2 are unsaved. Click "Save Changes" to make documents ready.');
		await s.saveGrid();
		expect(calls.saveGrid).toHaveBeenCalledWith([
			expect.objectContaining({ id: 'd1', title: 'Plan' }),
			expect.objectContaining({ id: 'd2', title: 'Section' })
		]);
		expect(toasts).toContain('error: 1 of 2 saved | Failed documents: d2');
		expect(s.entries.map((entry) => s.display(entry))).toEqual(['ready', 'unsaved']);
		expect(s.canFinish).toBe(false);
		s.toggle(s.entries[1]!.id, false);
		expect(s.canFinish).toBe(true);
		expect(await s.register()).toEqual(['d1']);
		expect(s.holdsWork).toBe(false);
	});

	it('cleans up what it uploaded, never the documents handed over for editing', async () => {
		const { calls, log } = fakeCalls();
		const { s } = session(calls);
		s.addForEditing([{ id: 'reg-1', fileName: 'old.pdf', contentLength: 10, documentNumber: 'A-1' }]);
		await s.addFiles([pdf('new plan.pdf')]);
		expect(s.entries[0]!).toMatchObject({ documentId: 'reg-1', uploadStatus: 'uploaded', name: 'old.pdf' });
		expect(s.selected).toEqual([s.entries[0]!.id]);
		const key = `documents/${s.entries[1]!.id}-new-plan.pdf`;
		await s.cleanUp();
		expect(log).toEqual([`delete file ${key}`, 'delete record d1']);
		expect(s.entries).toEqual([]);
	});

	it('reports each removal failure with the file name', async () => {
		const { calls } = fakeCalls({ deleteRecord: vi.fn(async () => fail(409, 'Issued in mail')) } as Partial<UploadCalls>);
		const { s, toasts } = session(calls);
		await s.addFiles([pdf('a.pdf')]);
		s.selectAll(true);
		await s.remove();
		expect(toasts.at(-1)).toBe('error: Failed to delete a.pdf: Issued in mail');
		expect(s.entries).toHaveLength(1);
	});
});

describe('form dates', () => {
	it.each([
		['2025-03-14', '2025-03-14'],
		['2025-03-14T00:00:00Z', '2025-03-14'],
		['14/3/2025', '2025-03-14'],
		['3/14/2025', '2025-03-14'],
		['14 March 2025', '']
	])('%s', (value, expected) => {
		expect(formDate(value)).toBe(expected);
	});
});
