/**
 * The upload page's state: its entries, the two copies of each record, the selection, and every
 * step from adding files to registering them. The page binds to it and calls its methods; the
 * service and the toasts come in through `SessionDeps`, so tests drive it with fakes.
 */
import type { ApiResult } from '$lib/api/core';
import type { MetadataOptions, ProjectOrganisationOption } from '../api';
import type { UploadCalls } from './api';
import {
	automaticChoices,
	canFinish,
	contentTypeOf,
	detailsBody,
	differs,
	displayState,
	emptyRecord,
	entrySaveBody,
	extractedFields,
	extractionCandidates,
	gridSaveBody,
	learnPatterns,
	learnedPatternsText,
	localId,
	patternsLearned,
	registerHint,
	storageKey,
	tempHint,
	toEditable,
	type EditableRecord,
	type EntryState,
	type Extracted,
	type LearnedPatterns,
	type UploadStatus
} from './rules';
import { CancelledError, SpeedMeter, uploadBytes, type ByteUploader } from './transport';

export interface UploadEntry {
	id: string;
	documentId: string;
	registerId: string;
	organisationUserId: string;
	name: string;
	size: number;
	type: string;
	progress: number;
	uploadStatus: UploadStatus;
	speed: number;
	error: string;
	/** Uploaded on this page: the clean-up on leaving deletes it again. Hand-overs are not. */
	provisional: boolean;
}

type ToastOptions = { description?: string; duration?: number; position?: 'top-center'; id?: string | number };

/** The toasts the page shows (svelte-sonner's shape). */
export interface Notifier {
	success(message: string, options?: ToastOptions): string | number;
	error(message: string, options?: ToastOptions): string | number;
	info(message: string, options?: ToastOptions): string | number;
	loading(message: string, options?: ToastOptions): string | number;
	dismiss(id?: string | number): void;
}

export interface SessionDeps {
	organisationId: string;
	projectId: string;
	calls: UploadCalls;
	uploader: ByteUploader;
	notify: Notifier;
	/** Waits between record load attempts (tests pass one that does not wait). */
	sleep?: (ms: number) => Promise<void>;
	now?: () => number;
}

export type OptionState = MetadataOptions;

export interface BulkFields {
	title: string;
	typeId: string;
	revision: string;
	revisionDate: string;
	statusId: string;
	disciplineId: string;
	authorOrganisationId: string;
	notes: string;
}

export interface RevisionHandover {
	documentNumber?: string;
	title?: string;
	typeId?: string;
	revision?: string;
	statusId?: string;
	disciplineId?: string;
	authorOrganisationId?: string;
	notes?: string;
	fileName?: string;
}

/** How long the failure toasts of saving stay up. */
const LONG_TOAST = 4000;
const EXTRACTION_WORKERS = 4;

/** A command's answer: ok, and its `type` "success" (an answer without a type counts as one). */
function succeeded(result: ApiResult<{ type?: string | null }>): boolean {
	return result.ok && (result.data.type ?? 'success') === 'success';
}

function message(error: unknown, fallback: string): string {
	return error instanceof Error && error.message ? error.message : fallback;
}

/** An extracted date as the date field holds it (YYYY-MM-DD), or nothing when unreadable. */
export function formDate(value: string): string {
	if (/^\d{4}-\d{2}-\d{2}/.test(value)) return value.slice(0, 10);
	const parts = /^(\d{1,2})\/(\d{1,2})\/(\d{4})$/.exec(value);
	if (!parts) return '';
	let [day, month] = [Number(parts[1]), Number(parts[2])];
	if (month > 12 && day <= 12) [day, month] = [month, day];
	if (day < 1 || day > 31 || month < 1 || month > 12) return '';
	return `${parts[3]}-${String(month).padStart(2, '0')}-${String(day).padStart(2, '0')}`;
}

export class UploadSession {
	entries = $state<UploadEntry[]>([]);
	/** The form copy and the last loaded or saved copy of each record, keyed by `documentId`. */
	forms = $state<Record<string, EditableRecord>>({});
	saved = $state<Record<string, EditableRecord>>({});
	selected = $state<string[]>([]);
	viewedId = $state<string | null>(null);
	view = $state<'list' | 'grid'>('list');
	options = $state<OptionState>({ documentTypes: [], documentStatuses: [], documentDisciplines: [] });
	organisations = $state<ProjectOrganisationOption[]>([]);
	extracting = $state(false);
	busy = $state(false);
	/** Set once the entries were registered or saved in temporary files: nothing to clean up. */
	finished = $state(false);

	private readonly controllers = new Map<string, AbortController>();
	private extraction: AbortController | null = null;
	private optionsLoaded = false;
	private organisationsLoaded = false;
	private readonly deps: SessionDeps;

	constructor(deps: SessionDeps) {
		this.deps = deps;
	}

	// ------------------------------------------------------------------------------------------
	// Reading

	entry(id: string): UploadEntry | undefined {
		return this.entries.find((entry) => entry.id === id);
	}

	get viewed(): UploadEntry | undefined {
		return this.viewedId ? this.entry(this.viewedId) : undefined;
	}

	isUnsaved(entry: UploadEntry): boolean {
		return entry.documentId !== '' && differs(this.forms[entry.documentId], this.saved[entry.documentId]);
	}

	state(entry: UploadEntry): EntryState {
		return { uploadStatus: entry.uploadStatus, unsaved: this.isUnsaved(entry) };
	}

	display(entry: UploadEntry) {
		return displayState(this.state(entry));
	}

	get selectedEntries(): UploadEntry[] {
		return this.entries.filter((entry) => this.selected.includes(entry.id));
	}

	get uploading(): boolean {
		return this.entries.some((entry) => entry.uploadStatus === 'uploading');
	}

	get canFinish(): boolean {
		return canFinish(this.selectedEntries.map((entry) => this.state(entry)));
	}

	get registerHint(): string {
		return registerHint(this.entries.map((entry) => this.state(entry)));
	}

	get tempHint(): string {
		return tempHint(
			this.entries.map((entry) => this.state(entry)),
			this.selectedEntries.map((entry) => this.state(entry))
		);
	}

	get canExtract(): boolean {
		return this.selected.length > 0 && !this.uploading && !this.extracting;
	}

	/** Whether leaving the page should ask first. */
	get holdsWork(): boolean {
		return this.entries.length > 0 && !this.finished;
	}

	toggle(id: string, on?: boolean): void {
		const has = this.selected.includes(id);
		const want = on ?? !has;
		if (want && !has) this.selected = [...this.selected, id];
		if (!want && has) this.selected = this.selected.filter((selected) => selected !== id);
	}

	selectAll(on: boolean): void {
		this.selected = on ? this.entries.map((entry) => entry.id) : [];
	}

	private patch(id: string, changes: Partial<UploadEntry>): void {
		const entry = this.entry(id);
		if (entry) Object.assign(entry, changes);
	}

	private setRecord(documentId: string, record: EditableRecord, keepForm = false): void {
		this.saved = { ...this.saved, [documentId]: record };
		if (!keepForm) this.forms = { ...this.forms, [documentId]: { ...record } };
	}

	/** Changes one field of the form copy. */
	edit(documentId: string, field: keyof EditableRecord, value: string): void {
		const form = this.forms[documentId];
		if (form) this.forms = { ...this.forms, [documentId]: { ...form, [field]: value } };
	}

	// ------------------------------------------------------------------------------------------
	// Option lists

	/** Loads the option lists once; `fresh` asks again, as after the project's settings were just made. */
	async loadOptions(fresh = false): Promise<void> {
		if (this.optionsLoaded && !fresh) return;
		const result = await this.deps.calls.optionLists(this.deps.organisationId, this.deps.projectId);
		if (!result.ok) {
			this.deps.notify.error('Error loading document templates');
			return;
		}
		this.optionsLoaded = true;
		this.options = result.data.data;
	}

	async loadOrganisations(): Promise<void> {
		if (this.organisationsLoaded) return;
		const result = await this.deps.calls.projectOrganisations(this.deps.projectId);
		if (!result.ok) {
			this.deps.notify.error('Error loading project organisations');
			return;
		}
		this.organisationsLoaded = true;
		this.organisations = result.data.data;
	}

	// ------------------------------------------------------------------------------------------
	// Adding files

	/** Adds the files as entries and uploads them all at once; resolves when every one settled. */
	async addFiles(files: readonly File[]): Promise<void> {
		if (files.length === 0) return;
		const added = files.map((file) => ({ file, entry: this.newEntry(file) }));
		this.entries = [...this.entries, ...added.map((item) => item.entry)];
		const last = added.at(-1)!.entry.id;
		await Promise.all(added.map(({ file, entry }) => this.upload(file, entry.id, entry.id === last)));
	}

	private newEntry(file: File): UploadEntry {
		return {
			id: localId(),
			documentId: '',
			registerId: '',
			organisationUserId: '',
			name: file.name,
			size: file.size,
			type: contentTypeOf(file),
			progress: 0,
			uploadStatus: 'uploading',
			speed: 0,
			error: '',
			provisional: true
		};
	}

	private async upload(file: File, id: string, last: boolean): Promise<void> {
		const entry = this.entry(id)!;
		const controller = new AbortController();
		this.controllers.set(id, controller);
		const meter = new SpeedMeter(this.deps.now);
		const target = {
			key: storageKey(id, entry.name),
			contentType: entry.type,
			organisationId: this.deps.organisationId,
			projectId: this.deps.projectId
		};
		try {
			const documentId = await uploadBytes(file, target, this.deps.uploader, controller.signal, ({ progress, loaded }) =>
				this.patch(id, { progress, speed: progress < 0 ? 0 : meter.update(loaded) })
			);
			const created = await this.deps.calls.createRecord({
				documentId,
				documentNumber: `DOC-${id}`,
				title: entry.name,
				revision: '1',
				discipline: 'General',
				organisationId: this.deps.organisationId
			});
			if (!created.ok) throw new Error(created.error);
			this.patch(id, {
				documentId,
				uploadStatus: 'uploaded',
				progress: 100,
				speed: 0,
				registerId: created.data.data?.registerId ?? '',
				organisationUserId: created.data.data?.organisationUserId ?? ''
			});
			this.deps.notify.success(`Successfully uploaded ${entry.name}`);
			if (last) this.choose(id);
			await this.loadRecord(documentId, 3);
		} catch (error) {
			if (error instanceof CancelledError) return;
			this.patch(id, { uploadStatus: 'error', speed: 0, error: message(error, 'Upload failed') });
			this.deps.notify.error(`Failed to upload ${entry.name}`);
		} finally {
			this.controllers.delete(id);
		}
	}

	/** "Cancel Uploads": aborts every running upload and drops its entry. */
	cancelUploads(): void {
		if (this.controllers.size === 0) return;
		const cancelled = new Set(this.controllers.keys());
		for (const controller of this.controllers.values()) controller.abort();
		this.controllers.clear();
		this.entries = this.entries.filter((entry) => !(cancelled.has(entry.id) && entry.uploadStatus === 'uploading'));
		this.selected = this.selected.filter((id) => this.entry(id));
		if (this.viewedId && !this.entry(this.viewedId)) this.viewedId = null;
		this.deps.notify.info('Cancelled ongoing uploads');
	}

	/** Makes an entry the viewed one; the page asks first when the viewed one is unsaved. */
	choose(id: string): void {
		this.viewedId = id;
	}

	// ------------------------------------------------------------------------------------------
	// Records

	/**
	 * Loads a record into both copies. The first load retries a 404 or 500 after a second, up to
	 * `retries` times (a fresh record can lag its upload); reloads try once.
	 */
	async loadRecord(documentId: string, retries = 0, keepForm = false): Promise<boolean> {
		const sleep = this.deps.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
		for (let attempt = 0; ; attempt++) {
			const result = await this.deps.calls.loadRecord(documentId);
			if (result.ok) {
				this.setRecord(documentId, toEditable(result.data.data, documentId), keepForm);
				return true;
			}
			if (attempt < retries && (result.status === 404 || result.status === 500)) {
				await sleep(1000);
				continue;
			}
			this.deps.notify.error(
				retries > 0 ? `Failed to load document details for ${documentId}` : `Failed to reload document details for ${documentId}`
			);
			return false;
		}
	}

	/** The details form's "Save". */
	async saveDetails(documentId: string): Promise<boolean> {
		const form = this.forms[documentId];
		if (!form) return false;
		const result = await this.deps.calls.saveRecord(detailsBody(form));
		if (!succeeded(result)) {
			this.deps.notify.error('Failed to update document', {
				description: 'There was an error updating the document. Please try again.',
				duration: LONG_TOAST,
				position: 'top-center'
			});
			return false;
		}
		this.deps.notify.success('Document updated successfully');
		this.markReady(documentId);
		return true;
	}

	/** "Save individual document". */
	async saveEntry(entry: UploadEntry): Promise<boolean> {
		const form = this.forms[entry.documentId];
		if (!form) return false;
		const result = await this.deps.calls.saveRecord(entrySaveBody(form));
		const failed = !result.ok ? result.error : !succeeded(result) ? (result.data.message ?? 'Failed to update document') : null;
		if (failed !== null) {
			this.deps.notify.error(`Failed to save ${entry.name}`, { description: failed, duration: LONG_TOAST });
			return false;
		}
		this.deps.notify.success(`Document ${entry.name} saved successfully`);
		this.markReady(entry.documentId);
		return true;
	}

	/** The saved copy takes the form's values and the entry becomes "Ready". */
	private markReady(documentId: string): void {
		const form = this.forms[documentId];
		if (form) this.saved = { ...this.saved, [documentId]: { ...form } };
		for (const entry of this.entries) if (entry.documentId === documentId) entry.uploadStatus = 'success';
	}

	/** The entries "Save Changes" in the grid sends: selected and unsaved. */
	get gridPending(): UploadEntry[] {
		return this.selectedEntries.filter((entry) => this.isUnsaved(entry) || entry.uploadStatus === 'check');
	}

	/** The grid's "Save Changes". */
	async saveGrid(): Promise<void> {
		const pending = this.gridPending.filter((entry) => this.forms[entry.documentId]);
		if (pending.length === 0) return;
		const result = await this.deps.calls.saveGrid(pending.map((entry) => gridSaveBody(this.forms[entry.documentId]!)));
		if (!result.ok) {
			this.deps.notify.error('Failed to save changes', { description: result.error });
			return;
		}
		const answer = result.data;
		if (answer.type === 'success') {
			this.deps.notify.success(answer.message ?? 'Changes saved');
			for (const entry of pending) this.markReady(entry.documentId);
		} else if (answer.type === 'partial') {
			const failedIds = answer.details?.failedIds ?? [];
			this.deps.notify.error(answer.message ?? 'Some documents failed to save', {
				description: `Failed documents: ${failedIds.join(', ')}`,
				duration: LONG_TOAST
			});
			for (const entry of pending) if (!failedIds.includes(entry.documentId)) this.markReady(entry.documentId);
		} else {
			this.deps.notify.error('Failed to save changes', { description: answer.message ?? '' });
		}
	}

	/** The Bulk Edit dialog's submit; empty fields keep each document's value. */
	async bulkEdit(fields: BulkFields): Promise<boolean> {
		const chosen = this.selectedEntries.filter((entry) => entry.documentId);
		if (chosen.length === 0) {
			this.deps.notify.error('Please select at least one document to edit');
			return false;
		}
		const result = await this.deps.calls.bulkUpdate({ documentIds: chosen.map((entry) => entry.documentId), ...fields });
		if (!succeeded(result)) {
			this.deps.notify.error('Failed to update documents', { description: result.ok ? (result.data.message ?? '') : result.error });
			return false;
		}
		this.deps.notify.success('Documents updated successfully');
		for (const entry of chosen) this.patch(entry.id, { uploadStatus: 'success' });
		await Promise.all(chosen.map((entry) => this.loadRecord(entry.documentId)));
		return true;
	}

	// ------------------------------------------------------------------------------------------
	// Automatic extraction

	/** "AI Complete". */
	async extract(): Promise<void> {
		const selected = this.selectedEntries;
		if (selected.length === 0) {
			this.deps.notify.error('Please select at least one document to process');
			return;
		}
		const pdfs = extractionCandidates(selected).filter((entry) => entry.documentId);
		if (pdfs.length === 0) {
			this.deps.notify.error('Please select at least one PDF document to process');
			return;
		}
		const notify = this.deps.notify;
		this.extracting = true;
		this.extraction = new AbortController();
		const signal = this.extraction.signal;
		try {
			await this.loadOptions();
			if (pdfs.length === 1) {
				await this.processOne(pdfs[0]!, undefined, signal);
			} else {
				notify.info('Learning patterns from first document...');
				const first = await this.processOne(pdfs[0]!, undefined, signal);
				if (first === 'cancelled') {
					notify.info('AI processing cancelled');
					return;
				}
				const learned = first && typeof first === 'object' ? learnPatterns(first) : {};
				const patterns = patternsLearned(learned) ? learned : undefined;
				if (patterns) notify.info(learnedPatternsText(patterns));
				const rest = pdfs.slice(1);
				notify.info(`Processing ${rest.length} remaining documents${patterns ? ' with learned patterns' : ''}...`);
				let next = 0;
				const worker = async () => {
					while (next < rest.length && !signal.aborted) await this.processOne(rest[next++]!, patterns, signal);
				};
				await Promise.all(Array.from({ length: Math.min(EXTRACTION_WORKERS, rest.length) }, worker));
			}
			const checked = pdfs.filter((entry) => this.entry(entry.id)?.uploadStatus === 'check').length;
			if (checked === pdfs.length) notify.success(`All ${pdfs.length} documents processed successfully`);
			else notify.info(`Processed ${checked} of ${pdfs.length} documents`);
		} catch (error) {
			notify.error('Failed to process documents', { description: message(error, 'Unknown error occurred') });
		} finally {
			this.extracting = false;
			this.extraction = null;
		}
	}

	cancelExtraction(): void {
		if (!this.extraction) return;
		this.deps.notify.info('Cancelling AI processing...');
		this.extraction.abort();
	}

	/** One document's extraction: its result, 'cancelled', or null on failure. */
	private async processOne(entry: UploadEntry, patterns: LearnedPatterns | undefined, signal: AbortSignal): Promise<Extracted | 'cancelled' | null> {
		const notify = this.deps.notify;
		if (signal.aborted) return 'cancelled';
		this.patch(entry.id, { uploadStatus: 'processing' });
		const toast = notify.loading(`AI Processing ${entry.name}...`);
		let result: ApiResult<{ data: Extracted }>;
		try {
			result = await this.deps.calls.process(entry.documentId, patterns, signal);
		} catch (error) {
			if (signal.aborted) {
				this.patch(entry.id, { uploadStatus: 'uploaded' });
				notify.dismiss(toast);
				return 'cancelled';
			}
			result = { ok: false, status: 0, error: message(error, 'Failed to process file'), fieldErrors: {} };
		}
		if (!result.ok) {
			this.patch(entry.id, { uploadStatus: 'error', error: result.error || 'Failed to process file' });
			notify.error(`Failed to process ${entry.name}`, { id: toast, description: result.error || 'Failed to process file' });
			return null;
		}
		this.patch(entry.id, { uploadStatus: 'check' });
		notify.success(`Successfully processed ${entry.name}`, { id: toast });
		await this.applyChoices(entry, result.data.data);
		return result.data.data;
	}

	/** Sets the matched type, status and discipline, reloads the record and fills in the rest. */
	private async applyChoices(entry: UploadEntry, extracted: Extracted): Promise<void> {
		const choices = automaticChoices(this.options, extracted);
		if (Object.keys(choices).length > 0) {
			const updated = await this.deps.calls.updateFields(entry.documentId, choices);
			if (updated.ok) notify(this.deps.notify, entry.name);
		}
		await this.loadRecord(entry.documentId);
		const fields = extractedFields(extracted);
		const form = { ...(this.forms[entry.documentId] ?? emptyRecord(entry.documentId)) };
		if (fields.documentNumber) form.documentNumber = fields.documentNumber;
		if (fields.title) form.title = fields.title;
		if (fields.revision) form.revision = fields.revision;
		const date = formDate(fields.revisionDate);
		if (date) form.revisionDate = date;
		this.forms = { ...this.forms, [entry.documentId]: form };
	}

	// ------------------------------------------------------------------------------------------
	// Finishing

	/** "Register (N)": the ids registered, or null. */
	async register(): Promise<string[] | null> {
		const ids = this.selectedEntries.map((entry) => entry.documentId).filter(Boolean);
		if (ids.length === 0) {
			this.deps.notify.error('Please select at least one document to register');
			return null;
		}
		this.busy = true;
		try {
			const result = await this.deps.calls.registerStatus(ids);
			if (!succeeded(result)) {
				this.deps.notify.error('Failed to register documents');
				return null;
			}
			this.finished = true;
			this.deps.notify.success('Documents registered successfully');
			return ids;
		} finally {
			this.busy = false;
		}
	}

	/** "Save in Temporary Files (N)". */
	async saveTemp(): Promise<boolean> {
		const ids = this.selectedEntries.map((entry) => entry.documentId).filter(Boolean);
		if (ids.length === 0) return false;
		this.busy = true;
		try {
			const result = await this.deps.calls.tempStatus(ids);
			if (!succeeded(result)) {
				this.deps.notify.error('Failed to save in temporary files');
				return false;
			}
			this.finished = true;
			this.deps.notify.success('Documents saved in temporary files');
			return true;
		} finally {
			this.busy = false;
		}
	}

	/** Deletes one entry's stored file and record; the failure text, or null. */
	private async discard(entry: UploadEntry, calls: UploadCalls = this.deps.calls): Promise<string | null> {
		const stored = await calls
			.deleteStored(storageKey(entry.id, entry.name))
			.catch((error: unknown) => ({ ok: false as const, error: message(error, 'Unknown error') }));
		if (!stored.ok) return stored.error || 'Unknown error';
		if (entry.documentId) {
			const removed = await this.deps.calls
				.deleteRecord(entry.documentId)
				.catch((error: unknown) => ({ ok: false as const, error: message(error, 'Unknown error') }));
			if (!removed.ok) return removed.error || 'Unknown error';
		}
		return null;
	}

	/** "Remove": the selected entries, one after another. */
	async remove(): Promise<void> {
		const chosen = this.selectedEntries;
		if (chosen.length === 0) {
			this.deps.notify.error('Please select documents to delete');
			return;
		}
		for (const entry of chosen) {
			this.controllers.get(entry.id)?.abort();
			const failed = await this.discard(entry);
			if (failed !== null) {
				this.deps.notify.error(`Failed to delete ${entry.name}: ${failed}`);
				continue;
			}
			this.deps.notify.success('File deleted successfully');
			this.entries = this.entries.filter((kept) => kept.id !== entry.id);
			this.selected = this.selected.filter((id) => id !== entry.id);
			if (this.viewedId === entry.id) this.viewedId = null;
		}
	}

	/**
	 * The clean-up on leaving: deletes what this page uploaded. Documents handed over for editing
	 * were in the register before and stay. `calls` lets the page send these as the window closes.
	 */
	async cleanUp(calls: UploadCalls = this.deps.calls): Promise<void> {
		if (this.finished) return;
		for (const controller of this.controllers.values()) controller.abort();
		this.controllers.clear();
		const provisional = this.entries.filter((entry) => entry.provisional);
		this.entries = [];
		this.selected = [];
		this.viewedId = null;
		await Promise.all(provisional.map((entry) => this.discard(entry, calls)));
	}

	/** "Upload More Documents" after registering: an empty page again. */
	reset(): void {
		this.entries = [];
		this.selected = [];
		this.viewedId = null;
		this.forms = {};
		this.saved = {};
		this.finished = false;
	}

	// ------------------------------------------------------------------------------------------
	// Hand-overs

	/** Edit mode: the register's documents as entries, already uploaded and all selected. */
	addForEditing(documents: readonly Record<string, unknown>[]): void {
		const text = (value: unknown) => (typeof value === 'string' ? value : '');
		const number = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
		const added: UploadEntry[] = documents.map((doc) => ({
			id: localId(),
			documentId: text(doc.documentId) || text(doc.id),
			registerId: '',
			organisationUserId: '',
			name: text(doc.fileName) || text(doc.name) || 'Unknown file',
			size: number(doc.contentLength) || number(doc.size),
			type: text(doc.contentType) || text(doc.type) || 'application/octet-stream',
			progress: 100,
			uploadStatus: 'uploaded',
			speed: 0,
			error: '',
			provisional: false
		}));
		for (const [index, entry] of added.entries()) {
			const record = toEditable(documents[index] as Parameters<typeof toEditable>[0], entry.documentId);
			record.id = entry.documentId;
			record.documentId = entry.documentId;
			record.fileName = entry.name;
			this.setRecord(entry.documentId, record);
		}
		this.entries = [...this.entries, ...added];
		this.selected = [...this.selected, ...added.map((entry) => entry.id)];
		if (added.length > 0) this.viewedId = added[0]!.id;
	}

	/** Revision mode: fills an uploaded entry's copies from the hand-over (no revision date). */
	applyRevision(entry: UploadEntry, handover: RevisionHandover): void {
		const record: EditableRecord = {
			...emptyRecord(entry.documentId),
			documentNumber: handover.documentNumber ?? '',
			title: handover.title ?? '',
			typeId: handover.typeId ?? '',
			revision: handover.revision ?? '',
			statusId: handover.statusId ?? '',
			disciplineId: handover.disciplineId ?? '',
			authorOrganisationId: handover.authorOrganisationId ?? '',
			notes: handover.notes ?? '',
			fileName: handover.fileName ?? entry.name
		};
		this.setRecord(entry.documentId, record);
	}
}

function notify(notifier: Notifier, name: string): void {
	notifier.info(`Auto-selected Type, Status, and Discipline for ${name}`, { description: 'Please review and save the changes' });
}
