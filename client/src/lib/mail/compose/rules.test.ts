import { describe, expect, it } from 'vitest';
import type { ComposeOrganisation, TextTemplate } from './api';
import {
	attachmentKey,
	attachmentsZipName,
	checkForm,
	emptyForm,
	fileKind,
	findPerson,
	formFrom,
	hasUnsavedChanges,
	pastedImageRefusal,
	recipientUnion,
	scopeLabel,
	shouldAutosave,
	signatureBlocks,
	snapshot,
	templatesFor,
	withSignature,
	type MailFormValues
} from './rules';

const valid = (extra: Partial<MailFormValues> = {}): MailFormValues => ({
	...emptyForm(),
	mailType: 't1',
	to: ['a@x.test|m1'],
	subject: 'Hello',
	...extra
});

describe('form checks', () => {
	it.each([
		['a valid form', {}, {}],
		['no mail type', { mailType: '' }, { mailType: 'Please select a mail type' }],
		['no recipient', { to: [] }, { to: 'At least one recipient is required' }],
		['a blank subject', { subject: '   ' }, { subject: 'Subject is required' }],
		['a subject of 200 characters', { subject: 'x'.repeat(200) }, {}],
		['a subject of 201 characters', { subject: 'x'.repeat(201) }, { subject: 'Subject cannot exceed 200 characters' }]
	])('%s', (_name, extra, errors) => {
		expect(checkForm(valid(extra as Partial<MailFormValues>))).toEqual(errors);
	});

	it.each([
		['2026-03-01', true],
		['2026-03-01T09:30:00.000Z', true],
		['2026-03-01T09:30+10:00', true],
		['2026-02-30', false],
		['01/03/2026', false],
		['2026-3-1', false],
		['2026-03-01 09:30', false],
		['tomorrow', false]
	])('due date %s accepted: %s', (date, accepted) => {
		const errors = checkForm(valid({ responseDate: date }));
		expect(errors.responseDate).toBe(accepted ? undefined : 'Invalid date format. Must be YYYY-MM-DD or ISO8601');
	});

	it('reads the form the service prepared, dropping attachments it cannot use', () => {
		const form = formFrom({
			mailType: 't1',
			to: ['a@x.test|m1', 7],
			subject: 'Re: pour',
			parentId: 'p1',
			customFields: { f1: 12 },
			attachments: [
				{ attachmentType: 'document-reference', name: 'A-101', referenceDocumentId: 'd1' },
				{ attachmentType: 'local', name: 'no key' },
				{ attachmentType: 'other', name: 'x' }
			]
		});
		expect(form).toMatchObject({ mailType: 't1', to: ['a@x.test|m1'], cc: [], parentId: 'p1', customFields: { f1: '12' }, isDraft: false });
		expect(form.attachments).toEqual([{ attachmentType: 'document-reference', name: 'A-101', size: undefined, referenceDocumentId: 'd1' }]);
	});
});

describe('recipients', () => {
	const orgs: ComposeOrganisation[] = [
		{
			name: 'Builder',
			users: [{ id: 'u1', firstName: 'Ann', lastName: 'Lee', email: 'ann@b.test', organisationUserId: 'm1', avatarUrl: null, avatarStorageKey: null }]
		},
		{
			name: 'Engineer',
			users: [{ id: 'u1', firstName: 'Ann', lastName: 'Lee', email: 'ann@b.test', organisationUserId: 'm2', avatarUrl: null, avatarStorageKey: null }]
		}
	];

	it('finds a person by membership first, then by e-mail', () => {
		expect(findPerson('other@mail.test|m2', orgs)?.organisation).toBe('Engineer');
		expect(findPerson('ANN@b.test|gone', orgs)?.organisation).toBe('Builder');
		expect(findPerson('nobody@x.test|none', orgs)).toBeNull();
	});

	it('a group and one of its members give that member once', () => {
		const members = new Map([['g1', ['ann@b.test|m1', 'bo@b.test|m3']]]);
		expect(recipientUnion(['ann@b.test|m1'], ['g1'], members)).toEqual(['ann@b.test|m1', 'bo@b.test|m3']);
		expect(recipientUnion(['ann@b.test|m1'], ['g1', 'unfetched'], new Map())).toEqual(['ann@b.test|m1']);
	});
});

describe('signatures', () => {
	it('changing the signature twice leaves exactly one block, the last one', () => {
		let body = '<p>Please see attached.</p>';
		body = withSignature(body, { id: 'ab-cd', content: '<p>Ann Lee</p>' });
		expect(body).toBe('<p>Please see attached.</p><p></p><p class="mail-sig-start-abcd"></p><p>Ann Lee</p><p class="mail-sig-end-abcd"></p>');
		body = withSignature(body, { id: 'ef-01', content: '<p><strong>A. Lee</strong></p>' });
		expect(signatureBlocks(body)).toBe(1);
		expect(body).toBe(
			'<p>Please see attached.</p><p></p><p class="mail-sig-start-ef01"></p><p><strong>A. Lee</strong></p><p class="mail-sig-end-ef01"></p>'
		);
	});

	it('keeps text written after a signature block', () => {
		const body = '<p class="mail-sig-start-x"></p><p>Old</p><p class="mail-sig-end-x"></p><p>PS: call me</p>';
		expect(withSignature(body, { id: 'y', content: '<p>New</p>' })).toBe(
			'<p>PS: call me</p><p></p><p class="mail-sig-start-y"></p><p>New</p><p class="mail-sig-end-y"></p>'
		);
	});
});

describe('templates', () => {
	const template = (id: string, mailTypeIds: string[] | null, owner: Partial<TextTemplate> = {}): TextTemplate => ({
		id,
		name: id,
		description: null,
		content: '',
		mailTypeIds,
		userId: null,
		projectId: null,
		organisationId: null,
		...owner
	});
	const all = [template('any', null), template('empty', []), template('rfi', ['t-rfi']), template('notice', ['t-notice'])];

	it('offers those for every type or naming the chosen one', () => {
		expect(templatesFor(all, 't-rfi').map((t) => t.id)).toEqual(['any', 'empty', 'rfi']);
		expect(templatesFor(all, '').map((t) => t.id)).toEqual(['any', 'empty', 'rfi', 'notice']);
	});

	it.each([
		[{ userId: 'u', projectId: 'p', organisationId: 'o' }, 'User'],
		[{ projectId: 'p', organisationId: 'o' }, 'Project'],
		[{ organisationId: 'o' }, 'Organisation'],
		[{}, 'Unknown']
	])('scope of %o is %s', (owner, label) => {
		expect(scopeLabel(template('t', null, owner))).toBe(label);
	});
});

describe('files', () => {
	it('refuses a pasted image over 5 MB with its size', () => {
		expect(pastedImageRefusal(5 * 1024 * 1024)).toBeNull();
		expect(pastedImageRefusal(6 * 1024 * 1024)).toBe('Image too large! File size: 6.0000 MB. Maximum allowed: 5 MB');
	});

	it('keys uploads under mail-attachments with a 21-character id and the extension', () => {
		expect(attachmentKey('Site photo.final.JPG')).toMatch(/^mail-attachments\/[A-Za-z0-9_-]{21}\.JPG$/);
		expect(attachmentKey('notes', 'x'.repeat(21))).toBe(`mail-attachments/${'x'.repeat(21)}`);
		expect(attachmentKey('evil.p/../hp', 'i')).toBe('mail-attachments/i.hp');
	});

	it('names the ZIP of a trail mail by day, id and subject', () => {
		expect(attachmentsZipName(new Date(2026, 2, 5), 'm1', 'Pour 3')).toBe('050326 m1 Pour 3 - Attachments.zip');
		expect(attachmentsZipName(new Date(2026, 11, 31), 'm2', '  ')).toBe('311226 m2 Mail - Attachments.zip');
	});

	it.each([
		['plan.PDF', 'document'],
		['costs.xlsx', 'spreadsheet'],
		['x.webp', 'image'],
		['a.tar', 'archive'],
		['README', 'file']
	])('%s is a %s', (name, kind) => {
		expect(fileKind(name)).toBe(kind);
	});
});

describe('unsaved changes and autosave', () => {
	it('counts a change only against the saved state and ignores tags in the message', () => {
		const saved = snapshot(valid({ body: '<p>Hi</p>' }));
		expect(hasUnsavedChanges(valid({ body: '<p><strong>Hi</strong></p>' }), saved)).toBe(false);
		expect(hasUnsavedChanges(valid({ body: '<p>Hi there</p>' }), saved)).toBe(true);
		expect(hasUnsavedChanges(emptyForm(), 'anything')).toBe(false);
	});

	it.each([
		['a complete new mail', valid(), false, true],
		['no subject', valid({ subject: ' ' }), false, false],
		['no recipient', valid({ to: [] }), false, false],
		['an edited draft with nothing more', valid(), true, false],
		['an edited draft with a status', valid({ status: 's1' }), true, true],
		['an edited draft with message text', valid({ body: '<p>x</p>' }), true, true]
	])('%s', (_name, values, editing, saves) => {
		expect(shouldAutosave(values, { submitting: false, editing })).toBe(saves);
		expect(shouldAutosave(values, { submitting: true, editing })).toBe(false);
	});
});
