import { describe, expect, it, vi } from 'vitest';
import { deleteRefusal, dispositionFileName, formatDocumentSize, openTarget, previewKind } from './format';

describe('formatDocumentSize', () => {
	it.each([
		[null, '- -'],
		[undefined, '- -'],
		[Number.NaN, '- -'],
		[0, '0.0 B'],
		[512, '512.0 B'],
		[1023, '1023.0 B'],
		[1024, '1.0 KB'],
		[1536, '1.5 KB'],
		[5 * 1024 * 1024, '5.0 MB'],
		[3 * 1024 ** 3, '3.0 GB'],
		[2048 * 1024 ** 3, '2048.0 GB']
	])('%s → %s', (bytes, text) => {
		expect(formatDocumentSize(bytes)).toBe(text);
	});
});

describe('dispositionFileName', () => {
	it.each([
		[null, 'document'],
		['attachment', 'document'],
		['attachment; filename="plan.pdf"', 'plan.pdf'],
		['attachment; filename=plan.pdf', 'plan.pdf'],
		['attachment; filename="plan.pdf"; size=10', 'plan.pdf'],
		[`attachment; filename="Pl_n.pdf"; filename*=UTF-8''Pl%C3%A4n.pdf`, 'Plän.pdf'],
		[`inline; filename*=UTF-8''%E5%9B%B3%E9%9D%A2.pdf`, '図面.pdf'],
		[`attachment; filename*=UTF-8''%E0%A4%A`, 'document'],
		['attachment; filename="../../etc/passwd"', '.._.._etc_passwd'],
		['attachment; filename=""', 'document']
	])('%j → %j', (header, name) => {
		expect(dispositionFileName(header, 'document')).toBe(name);
	});
});

describe('deleteRefusal', () => {
	const row = (id: string, hasMail: boolean, documentNumber = '', documentName = '') => ({ id, hasMail, documentNumber, documentName });

	it('lets a selection without mailed revisions through', () => {
		expect(deleteRefusal([row('a', false, 'A-001')])).toBeNull();
	});

	it('names each mailed revision by number, else title, else id, with words following the count', () => {
		expect(deleteRefusal([row('a', true, 'A-001'), row('b', false, 'A-002')])).toBe(
			'Cannot delete 1 document that has been issued in mail transmittals: A-001'
		);
		expect(deleteRefusal([row('a', true, 'A-001'), row('b', true, '', 'Site plan'), row('c', true)])).toBe(
			'Cannot delete 3 documents that have been issued in mail transmittals: A-001, Site plan, c'
		);
	});
});

describe('openTarget', () => {
	const counted = (pageCount: number, isPDF: boolean) => vi.fn(async () => ({ ok: true as const, data: { data: { pageCount, isPDF } } }));

	it('sends a model to the viewer without counting pages', async () => {
		const count = counted(1, true);
		expect(await openTarget('TOWER.IFC', count)).toBe('viewer');
		expect(count).not.toHaveBeenCalled();
	});

	it('sends a one-page PDF to the viewer and anything else to the preview', async () => {
		expect(await openTarget('a.pdf', counted(1, true))).toBe('viewer');
		expect(await openTarget('a.pdf', counted(2, true))).toBe('preview');
		expect(await openTarget('a.png', counted(1, false))).toBe('preview');
		expect(await openTarget('a.pdf', async () => ({ ok: false as const, status: 500, error: 'x', fieldErrors: {} }))).toBe('preview');
		expect(await openTarget('a.pdf', () => Promise.reject(new Error('offline')))).toBe('preview');
	});
});

describe('previewKind', () => {
	it.each([
		['a.PDF', null, 'pdf'],
		['scan', 'application/pdf', 'pdf'],
		['photo.JPEG', 'image/jpeg', 'image'],
		['photo.webp', null, 'image'],
		['drawing.svg', 'image/svg+xml', 'none'],
		['notes.docx', null, 'none']
	])('%s (%s) → %s', (name, type, kind) => {
		expect(previewKind(name, type)).toBe(kind);
	});
});
