import { describe, expect, it } from 'vitest';
import {
	attachmentSizeText,
	contentMatches,
	customFieldText,
	dayToDateTime,
	flattenThread,
	groupAttachments,
	localDayInput,
	mailDateTime,
	normaliseAttachment,
	stripTags,
	zipFileName
} from './format';

describe('attachments', () => {
	it.each([
		[0, '0KB'],
		[1536, '2KB'],
		[1024 * 1024 - 1, '1024KB'],
		[1024 * 1024, '1.00MB'],
		[2.5 * 1024 * 1024, '2.50MB'],
		[null, '0KB']
	])('writes %s bytes as %s', (bytes, expected) => {
		expect(attachmentSizeText(bytes)).toBe(expected);
	});

	it('reads either spelling of each field, with defaults', () => {
		expect(normaliseAttachment({ id: 'a1', referenceType: 'mail-reference', referenceId: 'm9', name: 'RFI-0001' })).toEqual({
			id: 'a1',
			kind: 'mail-reference',
			name: 'RFI-0001',
			contentType: 'application/octet-stream',
			size: null,
			storageKey: null,
			referenceId: 'm9'
		});
		expect(
			normaliseAttachment({
				id: 7,
				attachmentType: 'document-reference',
				referenceId: 'd1',
				fileName: 'plan.pdf',
				contentLength: '2048',
				contentType: 'application/pdf'
			})
		).toMatchObject({ id: '7', kind: 'document-reference', name: 'plan.pdf', size: 2048, contentType: 'application/pdf', referenceId: 'd1' });
		// an uploaded file: "local" or no kind at all; storageKey wins over key
		expect(
			normaliseAttachment({ id: 'f', attachmentType: 'local', key: 'k1', storageKey: 'mail-attachments/k2', size: 10, type: 'image/png' })
		).toMatchObject({
			kind: 'file',
			storageKey: 'mail-attachments/k2',
			size: 10,
			contentType: 'image/png',
			name: 'attachment-f'
		});
		expect(normaliseAttachment({ id: 'g', key: 'k1', size: -3 })).toMatchObject({ kind: 'file', storageKey: 'k1', size: null });
	});

	it('groups them under the hover card headings', () => {
		const list = [
			normaliseAttachment({ id: '1', referenceType: 'document-reference' }),
			normaliseAttachment({ id: '2' }),
			normaliseAttachment({ id: '3', referenceType: 'mail-reference' }),
			normaliseAttachment({ id: '4', attachmentType: 'local' })
		];
		const groups = groupAttachments(list);
		expect([groups.documents, groups.mails, groups.files].map((group) => group.map((item) => item.id))).toEqual([['1'], ['3'], ['2', '4']]);
	});
});

describe('zip file names', () => {
	const fifthOfMarch = new Date(2026, 2, 5, 23, 30);
	it('names the uploaded files and the documents of a mail item', () => {
		expect(zipFileName('attachments', { id: 'x', mailNumber: '00042', subject: 'Site access' }, fifthOfMarch)).toBe(
			'050326 00042 Site access - Attachments.zip'
		);
		expect(zipFileName('documents', { id: 'x', mailNumber: 'RFI-0003', subject: ' Levels ' }, fifthOfMarch)).toBe(
			'050326 RFI-0003 Levels - Documents.zip'
		);
	});
	it('takes the id when there is no number', () => {
		expect(zipFileName('attachments', { id: 'abc123', mailNumber: '', subject: 'Draft note' }, new Date(2025, 11, 31))).toBe(
			'311225 abc123 Draft note - Attachments.zip'
		);
	});
});

describe('custom field values', () => {
	it.each([
		['currency', 1234.5, '$1,234.50'],
		['currency', '1234.5', '$1,234.50'],
		['currency', '-12', '-$12.00'],
		['currency', 'about ten', 'about ten'],
		['currency', '', ''],
		['number', '1234567.25', '1,234,567.25'],
		['number', 'n/a', 'n/a'],
		['date', '2026-03-05', '05/03/2026'],
		['date', 'soon', 'soon'],
		['text', '<b>as stored</b>', '<b>as stored</b>']
	])('%s %j shows as %j', (fieldType, value, expected) => {
		expect(customFieldText({ fieldType, value }, 'en-US')).toBe(expected);
	});
});

describe('content filter', () => {
	it.each([
		['Site access RFI', '', true],
		['Site access RFI', 'ACCESS', true],
		['Site access RFI', 'crane access', true],
		['Site access RFI', 'crane delay', false],
		['Site access RFI', '   ', true]
	])('%j against %j', (value, search, expected) => {
		expect(contentMatches(value, search)).toBe(expected);
	});

	it('previews a body without its tags', () => {
		expect(stripTags('<p>Hello&nbsp;<b>there</b></p><p>a &lt; b &amp; c</p><script>x()</script>')).toBe('Hello there a < b & c');
	});
});

describe('mail dates', () => {
	it('writes a mail time with "at" and a 12-hour clock', () => {
		const text = mailDateTime(new Date(2026, 2, 5, 14, 5).toISOString());
		expect(text.replace(/\u202f/g, ' ')).toMatch(/^5 March 2026 at 2:05 pm$/i);
	});
	it('keeps the local day across the date box and the saved midnight', () => {
		const saved = dayToDateTime('2026-03-05');
		expect(saved).toBe(new Date(2026, 2, 5).toISOString());
		expect(localDayInput(saved)).toBe('2026-03-05');
		expect(dayToDateTime('')).toBeNull();
		expect(localDayInput(null)).toBe('');
	});
});

describe('thread', () => {
	it('lists the tree in reading order and stops indenting at level 3', () => {
		interface Node {
			id: string;
			level: number;
			children: Node[];
		}
		const node = (id: string, level: number, children: Node[] = []): Node => ({ id, level, children });
		const tree = [node('a', 0, [node('b', 1, [node('c', 2, [node('d', 3, [node('e', 4)])])]), node('f', 1)])];
		expect(flattenThread(tree).map(({ node, depth }) => `${node.id}${depth}`)).toEqual(['a0', 'b1', 'c2', 'd3', 'e3', 'f1']);
	});
});
