import { describe, expect, it } from 'vitest';
import {
	automaticChoices,
	canFinish,
	chooseStatus,
	contentTypeOf,
	dateFormat,
	detailsBody,
	differs,
	emptyRecord,
	entrySaveBody,
	extractionCandidates,
	formatBytes,
	formatSpeed,
	learnPatterns,
	learnedPatternsText,
	localId,
	numberFormat,
	partSlices,
	patternsLearned,
	registerHint,
	revisionFormat,
	sanitiseFileName,
	storageKey,
	tempHint,
	usesMultipart,
	type EntryState
} from './rules';

describe('storage keys', () => {
	it.each([
		['Plan A  rev 2.pdf', 'Plan-A-rev-2.pdf'],
		['a#b%c&d{e}f\\g<h>i*j?k/l$m!n\'o"p:q@r+s`t|u=v.pdf', 'a-b-c-d-e-f-g-h-i-j-k-l-m-n-o-p-q-r-s-t-u-v.pdf'],
		['50% - final (draft).pdf', '50-final-(draft).pdf'],
		['tab\tand\nnew line.txt', 'tab-and-new-line.txt'],
		['ünïcode_name~.dwg', 'ünïcode_name~.dwg']
	])('%j becomes %j', (name, expected) => {
		expect(sanitiseFileName(name)).toBe(expected);
	});

	it('prefixes the folder and the local id', () => {
		expect(storageKey('abc', 'My File.pdf')).toBe('documents/abc-My-File.pdf');
	});

	it('makes 21-character URL-safe local ids', () => {
		const ids = new Set(Array.from({ length: 50 }, localId));
		expect(ids.size).toBe(50);
		for (const id of ids) expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
	});
});

describe('content types', () => {
	it.each([
		[{ name: 'x.pdf', type: 'application/x-custom' }, 'application/x-custom'],
		[{ name: 'MODEL.IFC', type: '' }, 'application/ifc'],
		[{ name: 'a.Docx' }, 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
		[{ name: 'photo.JPEG' }, 'image/jpeg'],
		[{ name: 'archive.rar' }, 'application/x-rar-compressed'],
		[{ name: 'drawing.dwg' }, 'application/octet-stream'],
		[{ name: 'noextension' }, 'application/octet-stream']
	])('%j is %s', (file, expected) => {
		expect(contentTypeOf(file)).toBe(expected);
	});
});

describe('multipart arithmetic', () => {
	it('sends exactly 500 MiB in five parts of 100 MiB', () => {
		const size = 524_288_000;
		expect(usesMultipart(size)).toBe(true);
		const parts = partSlices(size);
		expect(parts.map((part) => part.partNumber)).toEqual([1, 2, 3, 4, 5]);
		expect(parts.every((part) => part.end - part.start === 104_857_600)).toBe(true);
		expect(parts.at(-1)!.end).toBe(size);
	});

	it('sends one byte less in one request', () => {
		expect(usesMultipart(524_287_999)).toBe(false);
	});

	it('covers an uneven size with a short last part and no gaps', () => {
		const size = 524_288_000 + 1;
		const parts = partSlices(size);
		expect(parts).toHaveLength(6);
		expect(parts.at(-1)).toEqual({ partNumber: 6, start: 524_288_000, end: size });
		for (let i = 1; i < parts.length; i++) expect(parts[i]!.start).toBe(parts[i - 1]!.end);
	});
});

describe('size and speed', () => {
	it.each([
		[0, '0 B', '0 B/s'],
		[512, '512.0 B', '512.0 B/s'],
		[1536, '1.5 KB', '1.5 KB/s'],
		[5 * 1024 ** 2, '5.0 MB', '5.0 MB/s'],
		[3.25 * 1024 ** 3, '3.3 GB', '3.3 GB/s'],
		[5 * 1024 ** 4, '5120.0 GB', '5120.0 GB/s'],
		[Number.NaN, '0 B', '0 B/s']
	])('%d bytes', (value, size, speed) => {
		expect(formatBytes(value)).toBe(size);
		expect(formatSpeed(value)).toBe(speed);
	});
});

describe('pattern learning', () => {
	it.each([
		['A-101', 'Single letter prefix with hyphen and 3 digits (e.g., "A-101")'],
		['A-10', 'Single letter prefix with hyphen and 2 digits (e.g., "A-10")'],
		['AR-101', 'Two letter prefix with hyphen and 3 digits (e.g., "AR-101")'],
		['A-101-02', 'Letter prefix with hyphen, 3 digits, hyphen, and 2 digit sub-number (e.g., "A-101-02")'],
		['DR-A-101', 'Two letter type, letter discipline, and 3 digits (e.g., "DR-A-101")'],
		['PRJ01-ARC-DWG-0001', 'Alphanumeric with hyphens (e.g., "PRJ01-ARC-DWG-0001")'],
		['a-101', 'Similar format to "a-101"'],
		['S 200.1', 'Similar format to "S 200.1"']
	])('number %s', (number, format) => {
		expect(numberFormat(number)).toBe(format);
	});

	it.each([
		['B', 'letter'],
		[' ab ', 'letter'],
		['03', 'number'],
		['P1', 'mixed'],
		['1A', 'mixed']
	])('revision %j is %s', (revision, format) => {
		expect(revisionFormat(revision)).toBe(format);
	});

	it.each([
		['2025-03-14', 'YYYY-MM-DD'],
		['14/3/2025', 'DD/MM/YYYY'],
		['3/14/2025', 'MM/DD/YYYY'],
		['03/04/2025', 'DD/MM/YYYY'],
		['14 March 2025', 'text'],
		['2025/03/14', 'text']
	])('date %s is %s', (date, format) => {
		expect(dateFormat(date)).toBe(format);
	});

	it('reads either spelling of the keys and copies discipline and type', () => {
		const labelled = learnPatterns({
			'Document Number': 'A-101',
			Revision: 'C',
			'Revision Date': '2025-01-02',
			Discipline: 'Architectural',
			Type: 'Drawing'
		});
		const keyed = learnPatterns({ documentNumber: 'A-101', revision: 'C', revisionDate: '2025-01-02', discipline: 'Architectural', type: 'Drawing' });
		expect(labelled).toEqual(keyed);
		expect(labelled).toEqual({
			documentNumberExample: 'A-101',
			documentNumberFormat: 'Single letter prefix with hyphen and 3 digits (e.g., "A-101")',
			revisionExample: 'C',
			revisionFormat: 'letter',
			dateFormat: 'YYYY-MM-DD',
			discipline: 'Architectural',
			documentType: 'Drawing'
		});
		expect(learnedPatternsText(labelled)).toBe('Learned patterns: doc number format, revision format, discipline');
	});

	it('learns only what was found: a revision alone', () => {
		const patterns = learnPatterns({ 'Document Number': '', Revision: 'B', Title: 'Plan' });
		expect(patterns).toEqual({ revisionExample: 'B', revisionFormat: 'letter' });
		expect(patternsLearned(patterns)).toBe(true);
		expect(learnedPatternsText(patterns)).toBe('Learned patterns: revision format');
	});

	it('learns nothing from an empty result, and a type alone is not worth sending', () => {
		expect(patternsLearned(learnPatterns({}))).toBe(false);
		expect(patternsLearned(learnPatterns({ type: 'Drawing' }))).toBe(false);
	});
});

describe('automatic choices', () => {
	const lists = {
		documentTypes: [
			{ id: 't1', name: 'Technical Requirements' },
			{ id: 't2', name: 'Drawing' }
		],
		documentStatuses: [
			{ id: 's1', name: 'Approved' },
			{ id: 's2', name: 'For Construction' },
			{ id: 's3', name: 'Preliminary' }
		],
		documentDisciplines: [
			{ id: 'd1', name: 'Structural' },
			{ id: 'd2', name: 'Arch' }
		]
	};

	it('matches by containment either way and prefers a working status', () => {
		expect(automaticChoices(lists, { Type: 'Shop Drawing', Discipline: 'architecture', Status: 'Approved' })).toEqual({
			typeId: 't2',
			statusId: 's3',
			disciplineId: 'd2'
		});
	});

	it('falls back to the extracted status, then to the first', () => {
		const statuses = lists.documentStatuses.slice(0, 2);
		expect(chooseStatus(statuses, 'for construction')?.id).toBe('s2');
		expect(chooseStatus(statuses, '')?.id).toBe('s1');
		expect(chooseStatus([], 'x')).toBeUndefined();
	});

	it('chooses no type or discipline for nothing extracted', () => {
		expect(automaticChoices(lists, {})).toEqual({ statusId: 's3' });
	});
});

describe('records', () => {
	it('tracks unsaved fields and clears the mark when a field returns', () => {
		const saved = { ...emptyRecord('d1'), title: 'Plan' };
		const form = { ...saved, title: 'Plan B' };
		expect(differs(form, saved)).toBe(true);
		form.title = 'Plan';
		expect(differs(form, saved)).toBe(false);
		expect(differs({ ...saved, revisionDate: '2025-01-01' }, saved)).toBe(false);
	});

	it('builds the details body with null ids and the per-entry body with filled fields only', () => {
		const record = { ...emptyRecord('d1'), title: 'Plan', revision: 'A', typeId: 't1' };
		expect(detailsBody(record)).toEqual({
			id: 'd1',
			documentNumber: '',
			title: 'Plan',
			typeId: 't1',
			revision: 'A',
			revisionDate: null,
			statusId: null,
			disciplineId: null,
			authorOrganisationId: null,
			notes: ''
		});
		expect(entrySaveBody(record)).toEqual({ id: 'd1', title: 'Plan', typeId: 't1', revision: 'A' });
	});
});

describe('hints and the finishing buttons', () => {
	const entry = (uploadStatus: EntryState['uploadStatus'], unsaved = false): EntryState => ({ uploadStatus, unsaved });
	const ready = entry('success');

	it.each([
		[[], 'No documents to register'],
		[[ready], 'All 1 document is ready for registration'],
		[[ready, ready], 'All 2 documents are ready for registration'],
		[[entry('check'), ready], 'Cannot register: 1 needs review. Click "Save Changes" to make the document ready.'],
		[
			[entry('success', true), entry('check'), entry('check')],
			'Cannot register: 1 is unsaved, 2 need review. Click "Save Changes" to make documents ready.'
		],
		[
			[entry('uploading'), entry('uploaded'), entry('uploaded'), entry('processing'), entry('error'), entry('error')],
			'Cannot register: 1 is uploading, 2 need completion, 1 is processing, 2 have errors. All documents must have "Ready" status and Selected.'
		]
	])('register hint %#', (entries, hint) => {
		expect(registerHint(entries)).toBe(hint);
	});

	it.each([
		[[], [], 'No documents to save'],
		[[ready], [], 'Select documents to save in temporary files'],
		[[ready, entry('error')], [ready], 'Save 1 document(s) in temporary files'],
		[[ready, entry('error')], [ready, entry('error')], 'Cannot save: 1 has errors. All selected documents must have "Ready" status.'],
		[[entry('uploaded', true)], [entry('uploaded', true)], 'Cannot save: 1 is unsaved. Click "Save Changes" to make the document ready.']
	])('temp hint %#', (entries, selected, hint) => {
		expect(tempHint(entries, selected)).toBe(hint);
	});

	it('keeps Register disabled while one selected entry is "check" or unsaved', () => {
		expect(canFinish([])).toBe(false);
		expect(canFinish([ready, ready])).toBe(true);
		expect(canFinish([ready, entry('check')])).toBe(false);
		expect(canFinish([ready, entry('success', true)])).toBe(false);
	});

	it('extracts only the selected PDFs', () => {
		const selected = [{ name: 'a.pdf' }, { name: 'B.PDF' }, { name: 'c.docx' }];
		expect(extractionCandidates(selected).map((file) => file.name)).toEqual(['a.pdf', 'B.PDF']);
	});
});
