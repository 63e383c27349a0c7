/**
 * The state of the composition page: the form values and their checks, the people and groups
 * chosen for To and Cc with the group member cache, the mail type's custom fields, the local file
 * uploads, the saved snapshot with the unsaved test, submitting and the autosave timer. Everything
 * that talks to the service or the clock comes in through `ComposerDeps`, so tests drive it.
 */
import { callPath, type ApiResult } from '$lib/api/core';
import { CancelledError, NetworkError, SpeedMeter, fetchSend, xhrSend, type RawSend } from '$lib/documents/upload/transport';
import { serviceFetch } from '$lib/platform/service';
import { isNative } from '$lib/platform/kind';
import { composeEndpoints, type ComposeCalls, type CustomField, type Signature } from './api';
import {
	attachmentKey,
	checkForm,
	emptyForm,
	hasUnsavedChanges,
	memberKeys,
	pastedImageRefusal,
	recipientUnion,
	shouldAutosave,
	snapshot,
	withSignature,
	type Attachment,
	type LocalAttachment,
	type MailFormValues
} from './rules';
import type { PendingInsert } from '$lib/richtext/RichTextEditor.svelte';

export type RecipientField = 'to' | 'cc';

type ToastOptions = { duration?: number };
/** The toasts the page shows (svelte-sonner's shape). */
export interface Notifier {
	success(message: string, options?: ToastOptions): unknown;
	error(message: string, options?: ToastOptions): unknown;
	info(message: string, options?: ToastOptions): unknown;
}

/** Uploads one file to `key`; resolves with the stored key, throws `CancelledError` when aborted. */
export type UploadFile = (file: File, key: string, signal: AbortSignal, onProgress: (progress: number, loaded: number) => void) => Promise<string>;

export interface Timers {
	setInterval(callback: () => void, ms: number): unknown;
	clearInterval(handle: unknown): void;
	setTimeout(callback: () => void, ms: number): unknown;
}

export interface ComposerDeps {
	organisationId: string;
	projectId: string;
	calls: Pick<ComposeCalls, 'submit' | 'customFields' | 'groupMembers' | 'deleteFile' | 'uploadImage'>;
	upload: UploadFile;
	notify: Notifier;
	/** A blocking message (the pasted image alerts). */
	alert: (message: string) => void;
	/** Goes to an address the service named after submitting. */
	navigate: (url: string) => void | Promise<void>;
	timers?: Timers;
	now?: () => number;
}

export interface UploadEntry {
	id: string;
	name: string;
	size: number;
	type: string;
	key: string;
	/** 0 to 100, -1 while it cannot be told. */
	progress: number;
	status: 'uploading' | 'success' | 'error';
	error: string;
	/** Bytes a second. */
	speed: number;
	controller: AbortController;
}

export const AUTOSAVE_MS = 30_000;
const FADE_MS = 300;

const browserTimers: Timers = {
	setInterval: (callback, ms) => setInterval(callback, ms),
	clearInterval: (handle) => clearInterval(handle as ReturnType<typeof setInterval>),
	setTimeout: (callback, ms) => setTimeout(callback, ms)
};

function answerKey(status: number, text: string): string {
	if (status < 200 || status >= 300) throw new Error(`Upload failed: ${status}`);
	try {
		const key = (JSON.parse(text) as { key?: unknown }).key;
		if (typeof key === 'string' && key) return key;
	} catch {
		// falls through
	}
	throw new Error('Upload failed: no key in the answer');
}

/**
 * Uploads into the project's storage: on the web a browser request with progress, in the desktop
 * and mobile containers through `serviceFetch` with an indeterminate progress.
 */
export function storageUpload(organisationId: string, projectId: string, raw?: RawSend, reportsProgress = !isNative()): UploadFile {
	const send = raw ?? (reportsProgress ? xhrSend : fetchSend(serviceFetch));
	return async (file, key, signal, onProgress) => {
		const form = new FormData();
		form.append('file', file, file.name);
		const url = callPath(composeEndpoints.storeFile, undefined, {
			key,
			contentType: file.type || 'application/octet-stream',
			projectId,
			organisationId
		});
		if (!reportsProgress) onProgress(-1, 0);
		const answer = await send(
			'POST',
			url,
			form,
			signal,
			reportsProgress ? (loaded, total) => onProgress(total > 0 ? (loaded / total) * 100 : 0, loaded) : undefined
		);
		return answerKey(answer.status, answer.text);
	};
}

let entrySequence = 0;

export class MailComposer {
	values = $state<MailFormValues>(emptyForm());
	/** The people (keys) and groups chosen in each recipient field; the form's lists are their union. */
	people = $state<Record<RecipientField, string[]>>({ to: [], cc: [] });
	groups = $state<Record<RecipientField, string[]>>({ to: [], cc: [] });
	customFields = $state.raw<CustomField[]>([]);
	customFieldsLoading = $state(false);
	uploads = $state<UploadEntry[]>([]);
	/** Attachments fading out before they leave the list. */
	removing = $state<Record<string, boolean>>({});
	saved = $state(snapshot(emptyForm()));
	submitting = $state(false);
	/** Set by the first submission: from then on every message shows. */
	submitted = $state(false);
	autosave = $state(true);
	/** The draft being edited, from the page's `edit` parameter or a first draft save. */
	editId = $state('');

	readonly errors = $derived(checkForm(this.values));
	readonly valid = $derived(Object.keys(this.errors).length === 0);
	readonly changed = $derived(hasUnsavedChanges(this.values, this.saved));

	private readonly members = new Map<string, string[]>();
	private readonly memberRequests = new Map<string, Promise<string[]>>();
	private readonly uploadedKeys = new Set<string>();
	private fieldsFor = '';
	private timer: unknown = null;
	private readonly timers: Timers;

	constructor(private readonly deps: ComposerDeps) {
		this.timers = deps.timers ?? browserTimers;
	}

	/** Starts from the values the service prepared; they count as saved. */
	start(values: MailFormValues, editId = ''): void {
		this.values = values;
		this.people = { to: [...values.to], cc: [...values.cc] };
		this.groups = { to: [], cc: [] };
		this.editId = editId;
		this.saved = snapshot(values);
		if (values.mailType) void this.loadCustomFields(values.mailType);
	}

	// -- mail type and custom fields

	async chooseMailType(id: string): Promise<void> {
		this.values.mailType = id;
		await this.loadCustomFields(id);
	}

	private async loadCustomFields(id: string): Promise<void> {
		this.fieldsFor = id;
		this.customFields = [];
		if (!id) return;
		this.customFieldsLoading = true;
		let fields: CustomField[] = [];
		try {
			const result = await this.deps.calls.customFields(id);
			if (result.ok) fields = result.data.fields;
			else console.error('Failed to fetch custom fields', result.error);
		} catch (error) {
			console.error('Failed to fetch custom fields', error);
		}
		if (this.fieldsFor !== id) return;
		this.customFields = fields;
		this.customFieldsLoading = false;
		this.values.customFields ??= {};
	}

	setCustomField(id: string, value: string): void {
		this.values.customFields = { ...this.values.customFields, [id]: value };
	}

	// -- recipients

	private async membersOf(groupId: string): Promise<string[]> {
		const known = this.members.get(groupId);
		if (known) return known;
		let request = this.memberRequests.get(groupId);
		if (!request) {
			request = this.deps.calls
				.groupMembers(groupId)
				.then((result) => (result.ok ? memberKeys(result.data.members) : []))
				.catch(() => [] as string[])
				.then((keys) => {
					this.members.set(groupId, keys);
					return keys;
				});
			this.memberRequests.set(groupId, request);
		}
		return request;
	}

	private refresh(field: RecipientField): void {
		this.values[field] = recipientUnion(this.people[field], this.groups[field], this.members);
	}

	setPeople(field: RecipientField, keys: string[]): void {
		this.people[field] = [...new Set(keys)];
		this.refresh(field);
	}

	togglePerson(field: RecipientField, key: string): void {
		const chosen = this.people[field];
		this.setPeople(field, chosen.includes(key) ? chosen.filter((entry) => entry !== key) : [...chosen, key]);
	}

	async toggleGroup(field: RecipientField, groupId: string): Promise<void> {
		const chosen = this.groups[field];
		if (chosen.includes(groupId)) {
			this.groups[field] = chosen.filter((id) => id !== groupId);
			this.refresh(field);
			return;
		}
		this.groups[field] = [...chosen, groupId];
		await this.membersOf(groupId);
		this.refresh(field);
	}

	// -- message

	changeSignature(signature: Pick<Signature, 'id' | 'name' | 'content'>): void {
		this.values.body = withSignature(this.values.body, signature);
		this.deps.notify.success(`Changed signature to: ${signature.name}`);
	}

	/** A pasted image: refused over 5 MB, else uploaded while a note stands at the cursor. */
	async pasteImage(file: File, editor: { insertPending(text: string): PendingInsert }): Promise<void> {
		const refusal = pastedImageRefusal(file.size);
		if (refusal) {
			this.deps.alert(refusal);
			return;
		}
		const pending = editor.insertPending('🔄 Uploading image...');
		const failed = '❌ Failed to upload image. Please try again.';
		let result: ApiResult<{ url: string; name?: string | null }> | null = null;
		try {
			result = await this.deps.calls.uploadImage(file, this.deps.projectId, this.deps.organisationId);
		} catch (error) {
			console.error('Image upload failed', error);
		}
		if (result?.ok) {
			const name = result.data.name || 'Pasted image';
			pending.replaceWithImage({ src: result.data.url, alt: name, title: name });
		} else {
			pending.replaceWithText(failed);
			this.deps.alert(failed);
		}
	}

	// -- attachments

	addFiles(files: Iterable<File>): Promise<void> {
		const started: Promise<void>[] = [];
		for (const file of files) {
			const entry: UploadEntry = {
				id: `upload-${++entrySequence}`,
				name: file.name,
				size: file.size,
				type: file.type,
				key: attachmentKey(file.name),
				progress: 0,
				status: 'uploading',
				error: '',
				speed: 0,
				controller: new AbortController()
			};
			this.uploads.push(entry);
			started.push(this.runUpload(file, entry.id));
		}
		return Promise.all(started).then(() => undefined);
	}

	private entry(id: string): UploadEntry | undefined {
		return this.uploads.find((entry) => entry.id === id);
	}

	private async runUpload(file: File, id: string): Promise<void> {
		const first = this.entry(id)!;
		const meter = new SpeedMeter(this.deps.now);
		try {
			const key = await this.deps.upload(file, first.key, first.controller.signal, (progress, loaded) => {
				const entry = this.entry(id);
				if (!entry) return;
				entry.progress = progress;
				if (progress >= 0) entry.speed = meter.update(loaded);
			});
			this.uploadedKeys.add(key);
			const entry = this.entry(id);
			if (!entry) return;
			const attachment: LocalAttachment = { attachmentType: 'local', name: entry.name, size: entry.size, type: entry.type, key };
			this.uploads = this.uploads.filter((other) => other.id !== id);
			this.values.attachments = [...this.values.attachments, attachment];
		} catch (error) {
			if (error instanceof CancelledError) {
				this.uploads = this.uploads.filter((other) => other.id !== id);
				return;
			}
			const entry = this.entry(id);
			if (!entry) return;
			entry.status = 'error';
			entry.error = error instanceof NetworkError ? 'Network error' : error instanceof Error ? error.message : 'Upload failed';
		}
	}

	/** Stops an upload or drops a failed one. */
	cancelUpload(id: string): void {
		const entry = this.entry(id);
		if (!entry) return;
		if (entry.status === 'uploading') entry.controller.abort();
		else this.uploads = this.uploads.filter((other) => other.id !== id);
	}

	attachmentId(attachment: Attachment): string {
		switch (attachment.attachmentType) {
			case 'local':
				return `local:${attachment.key}`;
			case 'mail-reference':
				return `mail:${attachment.referenceMailId}`;
			case 'document-reference':
				return `document:${attachment.referenceDocumentId}`;
		}
	}

	/** Removes an attachment; an uploaded file is deleted from storage first, then fades out. */
	async removeAttachment(attachment: Attachment): Promise<void> {
		const id = this.attachmentId(attachment);
		if (this.removing[id]) return;
		if (attachment.attachmentType === 'local') {
			try {
				const result = await this.deps.calls.deleteFile(attachment.key);
				if (!result.ok) {
					this.deps.notify.error(result.error);
					return;
				}
			} catch (error) {
				console.error('Failed to delete file', error);
				this.deps.notify.error('Failed to delete file');
				return;
			}
			this.uploadedKeys.delete(attachment.key);
		}
		this.removing = { ...this.removing, [id]: true };
		await new Promise<void>((resolve) => this.timers.setTimeout(resolve, FADE_MS));
		this.values.attachments = this.values.attachments.filter((other) => this.attachmentId(other) !== id);
		const { [id]: _gone, ...rest } = this.removing;
		this.removing = rest;
	}

	/** Adds references, each once. */
	addReferences(attachments: Attachment[]): void {
		const present = new Set(this.values.attachments.map((attachment) => this.attachmentId(attachment)));
		const fresh = attachments.filter((attachment) => !present.has(this.attachmentId(attachment)));
		this.values.attachments = [...this.values.attachments, ...fresh];
	}

	/** Deletes the files uploaded on this page and not yet saved with a mail (leaving the page). */
	async cleanUp(): Promise<void> {
		const keys = [...this.uploadedKeys];
		for (const entry of this.uploads) entry.controller.abort();
		if (keys.length === 0) return;
		const results = await Promise.all(keys.map((key) => this.deps.calls.deleteFile(key).catch(() => null)));
		const failed = results.some((result) => !result?.ok);
		if (failed) this.deps.notify.error('Failed to cleanup some attachments');
		else this.uploadedKeys.clear();
	}

	// -- submitting

	/** The body of a submission. */
	body(action: 'send' | 'draft'): MailFormValues {
		const values = $state.snapshot(this.values) as MailFormValues;
		return { ...values, isDraft: action === 'draft', mailId: values.mailId || this.editId || undefined };
	}

	async submit(action: 'send' | 'draft'): Promise<boolean> {
		if (this.submitting) return false;
		this.submitted = true;
		if (!this.valid) return false;
		this.submitting = true;
		const hadDraft = this.editId !== '';
		try {
			const result = await this.deps.calls.submit(this.deps.projectId, action, this.body(action), action === 'draft' ? this.editId : undefined);
			if (!result.ok) {
				this.deps.notify.error(result.error || 'Failed to submit form');
				return false;
			}
			// the saved mail holds the uploaded files now
			this.uploadedKeys.clear();
			this.saved = snapshot(this.values);
			const target = result.data.redirectTo ?? '';
			const newDraft = action === 'draft' && !hadDraft ? editTarget(target) : null;
			if (newDraft) {
				this.editId = newDraft;
				this.values.mailId = newDraft;
				this.deps.notify.success('Draft saved successfully');
			} else if (result.data.message) {
				this.deps.notify.success(result.data.message);
			}
			if (target && target.startsWith('/') && !target.startsWith('//')) await this.deps.navigate(target);
			return true;
		} catch (error) {
			console.error('Error submitting mail:', error);
			this.deps.notify.error('Failed to submit form. Please try again.');
			return false;
		} finally {
			this.submitting = false;
		}
	}

	// -- autosave

	/** Starts the autosave timer (every 30 s). */
	startAutosave(): void {
		this.stopAutosave();
		this.timer = this.timers.setInterval(() => void this.autosaveTick(), AUTOSAVE_MS);
	}

	stopAutosave(): void {
		if (this.timer !== null) this.timers.clearInterval(this.timer);
		this.timer = null;
	}

	async autosaveTick(): Promise<void> {
		if (!this.autosave || !this.valid || !shouldAutosave(this.values, { submitting: this.submitting, editing: this.editId !== '' })) return;
		await this.submit('draft');
	}

	/** The switch: after the first render it says what changed. */
	setAutosave(on: boolean): void {
		this.autosave = on;
		if (on) this.deps.notify.info('Autosave activated - will save mail to drafts every 30 seconds', { duration: 3000 });
		else this.deps.notify.info('Autosave deactivated - will not save mail to drafts automatically', { duration: 3000 });
	}
}

/** The draft id of an address that opens the composer on a draft (`...?edit=<id>`). */
export function editTarget(url: string): string | null {
	if (!url) return null;
	try {
		const parsed = new URL(url, 'http://client.invalid');
		return parsed.searchParams.get('edit') || null;
	} catch {
		return null;
	}
}
