/**
 * The upload page's rules that need no screen: storage keys, content types, the multipart part
 * plan, size and speed text, the learned extraction patterns, the automatic choices after an
 * extraction, the unsaved test and the Register / Temp hint texts.
 */

// ---------------------------------------------------------------------------------------------
// Identifiers and storage keys

const ID_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-';

/** A 21-character random id over the URL-safe alphabet (64 symbols, so no bias from `& 63`). */
export function localId(): string {
	const bytes = crypto.getRandomValues(new Uint8Array(21));
	return Array.from(bytes, (byte) => ID_ALPHABET[byte & 63]).join('');
}

/** Characters that never stay in a stored file's name. */
const KEY_UNSAFE = /[#%&{}\\<>*?/$!'":@+`|=]/g;

/** A file name as it goes into a storage key: white space and unsafe characters become one hyphen. */
export function sanitiseFileName(name: string): string {
	return name.replace(/\s+/g, '-').replace(KEY_UNSAFE, '-').replace(/-+/g, '-');
}

/** "documents/<local id>-<sanitised name>" */
export function storageKey(id: string, fileName: string): string {
	return `documents/${id}-${sanitiseFileName(fileName)}`;
}

/** The key a temporary document's stored file is named by when it is deleted from its list. */
export function recordStorageKey(recordId: string, fileName: string): string {
	return `documents/${recordId}-${fileName}`;
}

// ---------------------------------------------------------------------------------------------
// Content types

const TYPES_BY_EXTENSION: Record<string, string> = {
	ifc: 'application/ifc',
	pdf: 'application/pdf',
	doc: 'application/msword',
	docx: 'application/vnd.openxmlformats-officedocument.wordprocessingml.document',
	xls: 'application/vnd.ms-excel',
	xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
	ppt: 'application/vnd.ms-powerpoint',
	pptx: 'application/vnd.openxmlformats-officedocument.presentationml.presentation',
	txt: 'text/plain',
	csv: 'text/csv',
	jpg: 'image/jpeg',
	jpeg: 'image/jpeg',
	png: 'image/png',
	gif: 'image/gif',
	webp: 'image/webp',
	svg: 'image/svg+xml',
	zip: 'application/zip',
	rar: 'application/x-rar-compressed'
};

/** The file's own type, else one by its extension, else application/octet-stream. */
export function contentTypeOf(file: { name: string; type?: string }): string {
	if (file.type) return file.type;
	const dot = file.name.lastIndexOf('.');
	const extension = dot < 0 ? '' : file.name.slice(dot + 1).toLowerCase();
	return TYPES_BY_EXTENSION[extension] ?? 'application/octet-stream';
}

export function isPdfName(name: string): boolean {
	return name.toLowerCase().endsWith('.pdf');
}

const IMAGE_EXTENSIONS = ['.jpg', '.jpeg', '.png', '.gif', '.webp'];

/** How the details panel previews a file: in a frame, as an image, or not at all. */
export function previewKind(name: string): 'pdf' | 'image' | 'none' {
	const lower = name.toLowerCase();
	if (lower.endsWith('.pdf')) return 'pdf';
	return IMAGE_EXTENSIONS.some((extension) => lower.endsWith(extension)) ? 'image' : 'none';
}

// ---------------------------------------------------------------------------------------------
// Multipart arithmetic

/** Files of this size or more go by multipart upload. */
export const MULTIPART_THRESHOLD = 524_288_000;
export const PART_SIZE = 104_857_600;

export interface PartSlice {
	partNumber: number;
	start: number;
	/** Exclusive. */
	end: number;
}

export function usesMultipart(size: number): boolean {
	return size >= MULTIPART_THRESHOLD;
}

/** The parts of a multipart upload: numbered from 1, each [start, end) of the file. */
export function partSlices(size: number, partSize = PART_SIZE): PartSlice[] {
	const count = Math.ceil(size / partSize);
	return Array.from({ length: count }, (_, index) => ({
		partNumber: index + 1,
		start: index * partSize,
		end: Math.min((index + 1) * partSize, size)
	}));
}

// ---------------------------------------------------------------------------------------------
// Size and speed

const UNITS = ['B', 'KB', 'MB', 'GB'] as const;

function scaled(value: number, suffix: string): string {
	if (!Number.isFinite(value) || value <= 0) return `0 B${suffix}`;
	const unit = Math.min(UNITS.length - 1, Math.max(0, Math.floor(Math.log(value) / Math.log(1024))));
	return `${(value / 1024 ** unit).toFixed(1)} ${UNITS[unit]}${suffix}`;
}

/** "0 B", "512.0 B", "1.5 KB" */
export function formatBytes(bytes: number): string {
	return scaled(bytes, '');
}

/** "0 B/s", "2.0 MB/s" */
export function formatSpeed(bytesPerSecond: number): string {
	return scaled(bytesPerSecond, '/s');
}

// ---------------------------------------------------------------------------------------------
// Extraction results and learned patterns

export type Extracted = Record<string, unknown>;

export interface LearnedPatterns {
	documentNumberExample?: string;
	documentNumberFormat?: string;
	revisionExample?: string;
	revisionFormat?: 'letter' | 'number' | 'mixed';
	dateFormat?: 'YYYY-MM-DD' | 'DD/MM/YYYY' | 'MM/DD/YYYY' | 'text';
	discipline?: string;
	documentType?: string;
}

/** One field of an extraction result, read by its label ("Document Number") or its key. */
export function extractedField(result: Extracted, label: string, key: string): string {
	const value = result[label] ?? result[key];
	if (typeof value === 'number') return String(value);
	return typeof value === 'string' ? value.trim() : '';
}

export function extractedFields(result: Extracted) {
	return {
		documentNumber: extractedField(result, 'Document Number', 'documentNumber'),
		title: extractedField(result, 'Title', 'title'),
		revision: extractedField(result, 'Revision', 'revision'),
		revisionDate: extractedField(result, 'Revision Date', 'revisionDate'),
		discipline: extractedField(result, 'Discipline', 'discipline'),
		type: extractedField(result, 'Type', 'type'),
		status: extractedField(result, 'Status', 'status')
	};
}

const NUMBER_SHAPES: [RegExp, string][] = [
	[/^[A-Z]-\d{3}$/, 'Single letter prefix with hyphen and 3 digits'],
	[/^[A-Z]-\d{2}$/, 'Single letter prefix with hyphen and 2 digits'],
	[/^[A-Z]{2}-\d{3}$/, 'Two letter prefix with hyphen and 3 digits'],
	[/^[A-Z]+-\d{3}-\d{2}$/, 'Letter prefix with hyphen, 3 digits, hyphen, and 2 digit sub-number'],
	[/^[A-Z]{2}-[A-Z]-\d{3}$/, 'Two letter type, letter discipline, and 3 digits'],
	[/^[A-Z0-9-]+$/, 'Alphanumeric with hyphens']
];

export function numberFormat(number: string): string {
	const shape = NUMBER_SHAPES.find(([pattern]) => pattern.test(number));
	return shape ? `${shape[1]} (e.g., "${number}")` : `Similar format to "${number}"`;
}

export function revisionFormat(revision: string): 'letter' | 'number' | 'mixed' {
	const value = revision.trim().toUpperCase();
	if (/^[A-Z]+$/.test(value)) return 'letter';
	if (/^\d+$/.test(value)) return 'number';
	return 'mixed';
}

export function dateFormat(date: string): 'YYYY-MM-DD' | 'DD/MM/YYYY' | 'MM/DD/YYYY' | 'text' {
	if (/^\d{4}-\d{2}-\d{2}$/.test(date)) return 'YYYY-MM-DD';
	const parts = /^(\d{1,2})\/(\d{1,2})\/\d{4}$/.exec(date);
	if (!parts) return 'text';
	if (Number(parts[1]) > 12) return 'DD/MM/YYYY';
	if (Number(parts[2]) > 12) return 'MM/DD/YYYY';
	return 'DD/MM/YYYY';
}

/** The patterns a first extraction teaches the rest of a run; fields it did not find stay out. */
export function learnPatterns(result: Extracted): LearnedPatterns {
	const fields = extractedFields(result);
	const patterns: LearnedPatterns = {};
	if (fields.documentNumber) {
		patterns.documentNumberExample = fields.documentNumber;
		patterns.documentNumberFormat = numberFormat(fields.documentNumber);
	}
	if (fields.revision) {
		patterns.revisionExample = fields.revision;
		patterns.revisionFormat = revisionFormat(fields.revision);
	}
	if (fields.revisionDate) patterns.dateFormat = dateFormat(fields.revisionDate);
	if (fields.discipline) patterns.discipline = fields.discipline;
	if (fields.type) patterns.documentType = fields.type;
	return patterns;
}

/** Whether the learned patterns are worth sending with the remaining documents. */
export function patternsLearned(patterns: LearnedPatterns): boolean {
	return Boolean(patterns.documentNumberFormat || patterns.revisionFormat || patterns.dateFormat || patterns.discipline);
}

/** "Learned patterns: doc number format, revision format, discipline" */
export function learnedPatternsText(patterns: LearnedPatterns): string {
	const items: string[] = [];
	if (patterns.documentNumberFormat) items.push('doc number format');
	if (patterns.revisionFormat) items.push('revision format');
	if (patterns.discipline) items.push('discipline');
	return `Learned patterns: ${items.join(', ')}`;
}

// ---------------------------------------------------------------------------------------------
// Automatic choices after an extraction

export interface NamedOption {
	id: string;
	name: string;
}

/** The first option whose name contains the extracted text or is contained in it. */
export function matchOption<T extends NamedOption>(options: readonly T[], extracted: string): T | undefined {
	const wanted = extracted.trim().toLowerCase();
	if (!wanted) return undefined;
	return options.find((option) => {
		const name = option.name.trim().toLowerCase();
		return name !== '' && (name.includes(wanted) || wanted.includes(name));
	});
}

const WORKING_STATUSES = ['draft', 'for review', 'preliminary', 'issued for review', 'for approval', 'work in progress', 'wip'];

/** A fresh upload's status: a working status first, else the extracted one, else the first. */
export function chooseStatus<T extends NamedOption>(statuses: readonly T[], extracted: string): T | undefined {
	const working = statuses.find((status) => WORKING_STATUSES.some((word) => status.name.toLowerCase().includes(word)));
	return working ?? matchOption(statuses, extracted) ?? statuses[0];
}

export interface OptionLists {
	documentTypes: readonly NamedOption[];
	documentStatuses: readonly NamedOption[];
	documentDisciplines: readonly NamedOption[];
}

/** The ids to set after an extraction; only those found. */
export function automaticChoices(lists: OptionLists, result: Extracted): { typeId?: string; statusId?: string; disciplineId?: string } {
	const fields = extractedFields(result);
	const choices: { typeId?: string; statusId?: string; disciplineId?: string } = {};
	const type = matchOption(lists.documentTypes, fields.type);
	const status = chooseStatus(lists.documentStatuses, fields.status);
	const discipline = matchOption(lists.documentDisciplines, fields.discipline);
	if (type) choices.typeId = type.id;
	if (status) choices.statusId = status.id;
	if (discipline) choices.disciplineId = discipline.id;
	return choices;
}

// ---------------------------------------------------------------------------------------------
// Editable records

export interface EditableRecord {
	id: string;
	documentId: string;
	documentNumber: string;
	title: string;
	typeId: string;
	revision: string;
	revisionDate: string;
	statusId: string;
	disciplineId: string;
	authorOrganisationId: string;
	notes: string;
	fileName: string;
}

/** The fields whose change marks an entry unsaved. */
export const TRACKED_FIELDS = ['documentNumber', 'title', 'typeId', 'revision', 'statusId', 'disciplineId', 'authorOrganisationId', 'notes'] as const;

export function emptyRecord(documentId: string): EditableRecord {
	return {
		id: documentId,
		documentId,
		documentNumber: '',
		title: '',
		typeId: '',
		revision: '',
		revisionDate: '',
		statusId: '',
		disciplineId: '',
		authorOrganisationId: '',
		notes: '',
		fileName: ''
	};
}

/** A record as the service sends it (nulls and missing fields allowed) in the form's shape. */
export function toEditable(data: Partial<Record<keyof EditableRecord, string | null | undefined>>, documentId: string): EditableRecord {
	const record = emptyRecord(documentId);
	for (const key of Object.keys(record) as (keyof EditableRecord)[]) {
		const value = data[key];
		if (typeof value === 'string') record[key] = value;
	}
	if (!record.id) record.id = documentId;
	if (!record.documentId) record.documentId = documentId;
	return record;
}

export function differs(form: EditableRecord | undefined, saved: EditableRecord | undefined): boolean {
	if (!form || !saved) return false;
	return TRACKED_FIELDS.some((field) => (form[field] ?? '') !== (saved[field] ?? ''));
}

const ID_FIELDS = new Set(['typeId', 'statusId', 'disciplineId', 'authorOrganisationId']);

/** The details form's save: every field, empty ids as null and other empty fields as empty text. */
export function detailsBody(record: EditableRecord): Record<string, string | null> {
	const body: Record<string, string | null> = { id: record.id };
	for (const field of [
		'documentNumber',
		'title',
		'typeId',
		'revision',
		'revisionDate',
		'statusId',
		'disciplineId',
		'authorOrganisationId',
		'notes'
	] as const) {
		const value = record[field] ?? '';
		body[field] = value === '' && (ID_FIELDS.has(field) || field === 'revisionDate') ? null : value;
	}
	return body;
}

/** `id` plus the non-empty fields among the given ones. */
export function nonEmptyBody(record: EditableRecord, fields: readonly (keyof EditableRecord)[]): Record<string, string> {
	const body: Record<string, string> = { id: record.id };
	for (const field of fields) if (record[field]) body[field] = record[field];
	return body;
}

/** The per-entry save. */
export function entrySaveBody(record: EditableRecord): Record<string, string> {
	return nonEmptyBody(record, TRACKED_FIELDS);
}

/** One record of the grid save: the tracked fields and the revision date, when set. */
export function gridSaveBody(record: EditableRecord): Record<string, string> {
	return nonEmptyBody(record, [...TRACKED_FIELDS, 'revisionDate']);
}

// ---------------------------------------------------------------------------------------------
// Entry states and the Register / Temp hints

export type UploadStatus = 'uploading' | 'uploaded' | 'processing' | 'check' | 'success' | 'error';

export interface EntryState {
	uploadStatus: UploadStatus;
	unsaved: boolean;
}

/** What the entry shows: the unsaved mark takes the place of "Uploaded" and "Ready" only. */
export type DisplayState = 'uploading' | 'uploaded' | 'processing' | 'check' | 'unsaved' | 'ready' | 'error';

export function displayState(entry: EntryState): DisplayState {
	if (entry.unsaved && (entry.uploadStatus === 'uploaded' || entry.uploadStatus === 'success')) return 'unsaved';
	return entry.uploadStatus === 'success' ? 'ready' : entry.uploadStatus;
}

export const DISPLAY_LABELS: Record<DisplayState, string> = {
	uploading: 'Uploading',
	uploaded: 'Uploaded',
	processing: 'AI Processing',
	check: 'Check',
	unsaved: 'Unsaved',
	ready: 'Ready',
	error: 'Error'
};

export function isReady(entry: EntryState): boolean {
	return entry.uploadStatus === 'success' && !entry.unsaved;
}

/** Register and Temp: something selected, and every selected entry saved and ready. */
export function canFinish(selected: readonly EntryState[]): boolean {
	return selected.length > 0 && selected.every(isReady);
}

const COUNT_WORDS: [DisplayState, string, string][] = [
	['unsaved', 'is unsaved', 'are unsaved'],
	['check', 'needs review', 'need review'],
	['uploading', 'is uploading', 'are uploading'],
	['uploaded', 'needs completion', 'need completion'],
	['processing', 'is processing', 'are processing'],
	['error', 'has errors', 'have errors']
];

/** "1 is unsaved, 2 need review. Click "Save Changes" to make the documents ready." */
function blockers(entries: readonly EntryState[], otherwise: string): string {
	const counts = new Map<DisplayState, number>();
	for (const entry of entries) {
		const state = displayState(entry);
		counts.set(state, (counts.get(state) ?? 0) + 1);
	}
	const parts = COUNT_WORDS.filter(([state]) => counts.get(state)).map(([state, one, many]) => {
		const count = counts.get(state)!;
		return `${count} ${count === 1 ? one : many}`;
	});
	const reviewable = (counts.get('unsaved') ?? 0) + (counts.get('check') ?? 0);
	const sentence = reviewable > 0 ? `Click "Save Changes" to make ${reviewable > 1 ? 'documents' : 'the document'} ready.` : otherwise;
	return `${parts.join(', ')}. ${sentence}`;
}

export function registerHint(entries: readonly EntryState[]): string {
	if (entries.length === 0) return 'No documents to register';
	if (entries.every(isReady)) return `All ${entries.length} ${entries.length === 1 ? 'document is' : 'documents are'} ready for registration`;
	return `Cannot register: ${blockers(entries, 'All documents must have "Ready" status and Selected.')}`;
}

export function tempHint(entries: readonly EntryState[], selected: readonly EntryState[]): string {
	if (entries.length === 0) return 'No documents to save';
	if (selected.length === 0) return 'Select documents to save in temporary files';
	if (selected.every(isReady)) return `Save ${selected.length} document(s) in temporary files`;
	return `Cannot save: ${blockers(selected, 'All selected documents must have "Ready" status.')}`;
}

/** Only the selected PDFs take part in an extraction. */
export function extractionCandidates<T extends { name: string }>(selected: readonly T[]): T[] {
	return selected.filter((entry) => isPdfName(entry.name));
}

// ---------------------------------------------------------------------------------------------
// Grid sorting

export type SortDirection = 'asc' | 'desc';

/** Numbers compare as numbers, everything else as lower-case text. */
export function compareCells(a: string | number | null | undefined, b: string | number | null | undefined): number {
	const left = a ?? '';
	const right = b ?? '';
	const leftNumber = typeof left === 'number' ? left : left !== '' && Number.isFinite(Number(left)) ? Number(left) : null;
	const rightNumber = typeof right === 'number' ? right : right !== '' && Number.isFinite(Number(right)) ? Number(right) : null;
	if (leftNumber !== null && rightNumber !== null) return leftNumber - rightNumber;
	return String(left).toLowerCase().localeCompare(String(right).toLowerCase());
}

/** First click on a header sorts ascending, a second click on it descending. */
export function nextSort(current: { column: string; direction: SortDirection } | null, column: string): { column: string; direction: SortDirection } {
	if (current?.column === column && current.direction === 'asc') return { column, direction: 'desc' };
	return { column, direction: 'asc' };
}
