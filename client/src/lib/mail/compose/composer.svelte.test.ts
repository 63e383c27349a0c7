// The composer driven with fake calls, uploads and timers.
import { describe, expect, it, vi } from 'vitest';
import { CancelledError } from '$lib/documents/upload/transport';
import type { ApiResult } from '$lib/api/core';
import { AUTOSAVE_MS, MailComposer, type ComposerDeps, type Timers, type UploadFile } from './composer.svelte';
import { emptyForm, type MailFormValues } from './rules';

const ok = <T>(data: T): ApiResult<T> => ({ ok: true, data });
const failed = (error: string, status = 400): ApiResult<never> => ({ ok: false, status, error, fieldErrors: {} });

function fakeTimers() {
	const intervals: (() => void)[] = [];
	const timers: Timers = {
		setInterval: (callback) => intervals.push(callback),
		clearInterval: () => intervals.splice(0),
		setTimeout: (callback) => {
			callback();
			return 0;
		}
	};
	return { timers, tick: () => intervals.forEach((callback) => callback()), count: () => intervals.length };
}

function setUp(overrides: Partial<ComposerDeps> = {}) {
	const calls = {
		submit: vi.fn(async () => ok({ message: 'Mail sent', error: null, redirectTo: '/o/p/mail/inbox' })),
		customFields: vi.fn(async () => ok({ fields: [] })),
		groupMembers: vi.fn(async () =>
			ok({
				members: [
					{
						id: 'gm1',
						organisationUserId: 'm1',
						user: { id: 'u1', firstName: 'Ann', lastName: 'Lee', email: 'ann@b.test', avatarUrl: null, avatarStorageKey: null }
					},
					{
						id: 'gm2',
						organisationUserId: 'm2',
						user: { id: 'u2', firstName: 'Bo', lastName: 'Ray', email: 'bo@b.test', avatarUrl: null, avatarStorageKey: null }
					}
				]
			})
		),
		deleteFile: vi.fn(async () => ok({})),
		uploadImage: vi.fn(async () => ok({ url: '/api/mail/images/k.png', name: 'k.png' }))
	};
	const notify = { success: vi.fn(), error: vi.fn(), info: vi.fn() };
	const clock = fakeTimers();
	const deps: ComposerDeps = {
		organisationId: 'o',
		projectId: 'p',
		calls: calls as unknown as ComposerDeps['calls'],
		upload: vi.fn<UploadFile>(async (_file, key) => key),
		notify,
		alert: vi.fn(),
		navigate: vi.fn(),
		timers: clock.timers,
		now: () => 0,
		...overrides
	};
	const composer = new MailComposer(deps);
	return { composer, calls, notify, deps, clock };
}

const filled = (extra: Partial<MailFormValues> = {}): MailFormValues => ({
	...emptyForm(),
	mailType: 't1',
	to: ['ann@b.test|m1'],
	subject: 'RFI 1',
	...extra
});

describe('MailComposer recipients', () => {
	it('a group and one of its members yield the member once; members are fetched once per group', async () => {
		const { composer, calls } = setUp();
		composer.togglePerson('to', 'ann@b.test|m1');
		await composer.toggleGroup('to', 'g1');
		expect(composer.values.to).toEqual(['ann@b.test|m1', 'bo@b.test|m2']);
		await composer.toggleGroup('to', 'g1');
		expect(composer.values.to).toEqual(['ann@b.test|m1']);
		await composer.toggleGroup('cc', 'g1');
		expect(composer.values.cc).toEqual(['ann@b.test|m1', 'bo@b.test|m2']);
		expect(calls.groupMembers).toHaveBeenCalledTimes(1);
	});

	it('a failed member fetch counts as no members', async () => {
		const { composer, calls } = setUp();
		calls.groupMembers.mockResolvedValueOnce(failed('nope', 500) as never);
		await composer.toggleGroup('to', 'g1');
		expect(composer.values.to).toEqual([]);
	});
});

describe('MailComposer message', () => {
	it('refuses a 6 MB pasted image without uploading it', async () => {
		const { composer, calls, deps } = setUp();
		const editor = { insertPending: vi.fn() };
		await composer.pasteImage(new File([new Uint8Array(6 * 1024 * 1024)], 'big.png', { type: 'image/png' }), editor);
		expect(deps.alert).toHaveBeenCalledWith('Image too large! File size: 6.0000 MB. Maximum allowed: 5 MB');
		expect(calls.uploadImage).not.toHaveBeenCalled();
		expect(editor.insertPending).not.toHaveBeenCalled();
	});

	it('replaces the uploading note with the image, or with the failure', async () => {
		const { composer, calls, deps } = setUp();
		const pending = { replaceWithImage: vi.fn(), replaceWithText: vi.fn() };
		const editor = { insertPending: vi.fn(() => pending) };
		const file = new File(['png'], 'shot.png', { type: 'image/png' });
		await composer.pasteImage(file, editor);
		expect(editor.insertPending).toHaveBeenCalledWith('🔄 Uploading image...');
		expect(pending.replaceWithImage).toHaveBeenCalledWith({ src: '/api/mail/images/k.png', alt: 'k.png', title: 'k.png' });
		calls.uploadImage.mockResolvedValueOnce(failed('Too big') as never);
		await composer.pasteImage(file, editor);
		expect(pending.replaceWithText).toHaveBeenCalledWith('❌ Failed to upload image. Please try again.');
		expect(deps.alert).toHaveBeenCalledWith('❌ Failed to upload image. Please try again.');
	});

	it('changing the signature twice keeps one block and says so', () => {
		const { composer, notify } = setUp();
		composer.start(filled({ body: '<p>Hi</p>' }));
		composer.changeSignature({ id: 's-1', name: 'Formal', content: '<p>A</p>' });
		composer.changeSignature({ id: 's-2', name: 'Short', content: '<p>B</p>' });
		expect(composer.values.body.match(/mail-sig-start-/g)).toHaveLength(1);
		expect(composer.values.body).toContain('mail-sig-start-s2');
		expect(notify.success).toHaveBeenLastCalledWith('Changed signature to: Short');
	});
});

describe('MailComposer attachments', () => {
	it('uploads each file to its own key, keeps successes and marks failures', async () => {
		const upload = vi.fn<UploadFile>(async (file, key, _signal, onProgress) => {
			onProgress(50, 1);
			if (file.name === 'bad.pdf') throw new Error('Upload failed: 500');
			return key;
		});
		const { composer } = setUp({ upload });
		await composer.addFiles([new File(['a'], 'good.pdf'), new File(['b'], 'bad.pdf')]);
		expect(upload).toHaveBeenCalledTimes(2);
		const [first, second] = upload.mock.calls.map((c) => c[1]);
		expect(first).not.toBe(second);
		expect(composer.values.attachments).toEqual([{ attachmentType: 'local', name: 'good.pdf', size: 1, type: '', key: first }]);
		expect(composer.uploads).toHaveLength(1);
		expect(composer.uploads[0]).toMatchObject({ name: 'bad.pdf', status: 'error', error: 'Upload failed: 500' });
	});

	it('a cancelled upload leaves no entry; removing an uploaded file deletes it first', async () => {
		const upload = vi.fn<UploadFile>(
			(_file, key, signal) =>
				new Promise((resolve, reject) => {
					if (key.endsWith('.stop')) signal.addEventListener('abort', () => reject(new CancelledError()));
					else resolve(key);
				})
		);
		const { composer, calls } = setUp({ upload });
		const done = composer.addFiles([new File(['a'], 'a.stop'), new File(['b'], 'b.txt')]);
		composer.cancelUpload(composer.uploads[0]!.id);
		await done;
		expect(composer.uploads).toEqual([]);
		const kept = composer.values.attachments[0]!;
		await composer.removeAttachment(kept);
		expect(calls.deleteFile).toHaveBeenCalledWith((kept as { key: string }).key);
		expect(composer.values.attachments).toEqual([]);
	});

	it('leaving deletes what was uploaded and not saved, and reports a failure', async () => {
		const { composer, calls, notify } = setUp();
		await composer.addFiles([new File(['a'], 'a.txt')]);
		calls.deleteFile.mockResolvedValueOnce(failed('gone', 500) as never);
		await composer.cleanUp();
		expect(notify.error).toHaveBeenCalledWith('Failed to cleanup some attachments');
		await composer.addFiles([new File(['b'], 'b.txt')]);
		composer.values.mailType = 't1';
		composer.values.to = ['ann@b.test|m1'];
		composer.values.subject = 'x';
		await composer.submit('send');
		calls.deleteFile.mockClear();
		await composer.cleanUp();
		expect(calls.deleteFile).not.toHaveBeenCalled();
	});
});

describe('MailComposer submitting', () => {
	it('refuses an invalid form without a request', async () => {
		const { composer, calls } = setUp();
		composer.start(filled({ subject: 'x'.repeat(201) }));
		expect(await composer.submit('send')).toBe(false);
		expect(composer.errors.subject).toBe('Subject cannot exceed 200 characters');
		expect(calls.submit).not.toHaveBeenCalled();
	});

	it('shows the service error or the fallback texts', async () => {
		const { composer, calls, notify } = setUp();
		composer.start(filled());
		calls.submit.mockResolvedValueOnce(failed('Mail type is not active') as never);
		await composer.submit('send');
		expect(notify.error).toHaveBeenLastCalledWith('Mail type is not active');
		calls.submit.mockRejectedValueOnce(new Error('offline'));
		await composer.submit('send');
		expect(notify.error).toHaveBeenLastCalledWith('Failed to submit form. Please try again.');
	});

	it('a first draft save that opens the draft takes its id and the values as saved', async () => {
		const { composer, calls, notify, deps } = setUp();
		composer.start(filled());
		composer.values.subject = 'Changed';
		expect(composer.changed).toBe(true);
		calls.submit.mockResolvedValueOnce(ok({ message: 'Draft saved', error: null, redirectTo: '/o/p/mail/create?edit=d1' }));
		await composer.submit('draft');
		expect(calls.submit).toHaveBeenLastCalledWith('p', 'draft', expect.objectContaining({ isDraft: true, subject: 'Changed' }), '');
		expect(notify.success).toHaveBeenLastCalledWith('Draft saved successfully');
		expect(deps.navigate).toHaveBeenCalledWith('/o/p/mail/create?edit=d1');
		expect(composer.changed).toBe(false);
		// the next draft save names the draft
		composer.values.subject = 'Again';
		await composer.submit('draft');
		expect(calls.submit).toHaveBeenLastCalledWith('p', 'draft', expect.objectContaining({ mailId: 'd1' }), 'd1');
	});

	it('autosaves every 30 seconds only when on and the form is complete enough', async () => {
		const { composer, calls, clock, notify } = setUp();
		composer.start(filled({ subject: '' }));
		composer.startAutosave();
		expect(AUTOSAVE_MS).toBe(30_000);
		clock.tick();
		expect(calls.submit).not.toHaveBeenCalled();
		composer.values.subject = 'Ready';
		composer.setAutosave(false);
		expect(notify.info).toHaveBeenLastCalledWith('Autosave deactivated - will not save mail to drafts automatically', { duration: 3000 });
		clock.tick();
		expect(calls.submit).not.toHaveBeenCalled();
		composer.setAutosave(true);
		clock.tick();
		await vi.waitFor(() => expect(calls.submit).toHaveBeenCalledWith('p', 'draft', expect.objectContaining({ isDraft: true }), ''));
		composer.stopAutosave();
		expect(clock.count()).toBe(0);
	});
});
