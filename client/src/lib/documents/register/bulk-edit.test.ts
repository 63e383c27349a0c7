import { describe, expect, it } from 'vitest';
import type { EditableDocument, RegisterRow } from '../api';
import { prepareBulkEdit } from './bulk-edit';

const row = (id: string, fields: Partial<RegisterRow> = {}): RegisterRow => ({
	id,
	documentNumber: `N-${id}`,
	documentName: `Title ${id}`,
	fileName: `${id}.pdf`,
	revision: 'A',
	status: 'For Review',
	discipline: 'Architectural',
	type: 'Drawing',
	organisation: 'Harbour',
	size: 2048,
	contentType: 'application/pdf',
	...fields
});

const record = (id: string, fields: Partial<EditableDocument> = {}): EditableDocument => ({
	id,
	documentId: id,
	fileName: '',
	documentNumber: `N-${id}`,
	title: `Edited ${id}`,
	typeId: 't1',
	revision: 'B',
	revisionDate: null,
	statusId: 's1',
	disciplineId: 'x1',
	notes: '',
	authorOrganisationId: 'o1',
	...fields
});

describe('prepareBulkEdit', () => {
	it('lays each record over its row, keeping the file facts of the row, and keeps a row whose lookup fails', async () => {
		const lookup = async (id: string) =>
			id === 'b'
				? { ok: false as const, status: 404, error: 'Not found', fieldErrors: {} }
				: { ok: true as const, data: { data: record(id, id === 'c' ? { fileName: 'renamed.pdf' } : {}) } };
		const [a, b, c] = await prepareBulkEdit([row('a'), row('b', { contentType: null, size: null }), row('c')], lookup);
		expect(a).toMatchObject({
			id: 'a',
			documentId: 'a',
			title: 'Edited a',
			statusId: 's1',
			fileName: 'a.pdf',
			contentLength: 2048,
			contentType: 'application/pdf'
		});
		expect(b).toMatchObject({
			id: 'b',
			documentId: 'b',
			documentName: 'Title b',
			fileName: 'b.pdf',
			contentLength: 0,
			contentType: 'application/octet-stream'
		});
		expect(b).not.toHaveProperty('statusId');
		expect(c?.fileName).toBe('renamed.pdf');
	});
});
