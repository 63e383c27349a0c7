import { describe, expect, it } from 'vitest';
import type { Transport } from '$lib/api/core';
import { switchAll } from '$lib/documents/config/activation';
import { mailConfigCalls, signature, type Signature } from './api';
import {
	defaultSignature,
	defaultSignatureDraft,
	deleteFailureText,
	isBlankRichText,
	prefixInput,
	shiftedCount,
	switchAllText,
	TYPE_IN_USE_TEXT
} from './texts';

function recording(status: number, body: unknown) {
	const sent: { path: string; method?: string; body: unknown }[] = [];
	const send: Transport = async (path, init) => {
		sent.push({ path, method: init?.method, body: init?.body ? JSON.parse(String(init.body)) : undefined });
		return new Response(JSON.stringify(body), { status });
	};
	return { send, sent };
}

describe('prefix input', () => {
	it.each([
		['twelve lower-case characters keep the first eight in upper case', 'abcdefghijkl', 'ABCDEFGH'],
		['short text is only raised', 'rfi', 'RFI'],
		['a letter that grows when raised still ends at eight', 'abcdefgß', 'ABCDEFGS'],
		['empty stays empty', '', '']
	])('%s', (_case, typed, expected) => {
		expect(prefixInput(typed)).toBe(expected);
	});
});

describe('deleting a mail type', () => {
	it.each([
		['the constraint named in the error', 'update or delete violates mail_item_mail_type_id_mail_type_id_fk', TYPE_IN_USE_TEXT],
		['the service text as it is', TYPE_IN_USE_TEXT, TYPE_IN_USE_TEXT],
		['another refusal', 'Mail type not found', 'Mail type not found'],
		['no text', '', 'Failed to delete mail type']
	])('%s', (_case, error, expected) => {
		expect(deleteFailureText('type', error)).toBe(expected);
	});

	it('only types read the constraint', () => {
		expect(deleteFailureText('status', 'mail_item_mail_type_id_mail_type_id_fk')).toBe('mail_item_mail_type_id_mail_type_id_fk');
	});
});

describe('activate all', () => {
	it('two inactive types of which one fails: one failure counted, the other switched', async () => {
		const outcome = await switchAll(
			[
				{ id: 'a', isActive: false },
				{ id: 'b', isActive: false },
				{ id: 'c', isActive: true }
			],
			true,
			async (item) =>
				item.id === 'a' ? { ok: false, status: 500, error: 'Failed to update mail type activation', fieldErrors: {} } : { ok: true, data: {} }
		);
		expect(outcome.changed).toEqual(['b']);
		expect(switchAllText('type', true, outcome)).toEqual({ kind: 'error', text: 'Failed to activate 1 mail types' });
	});

	it.each([
		['type', true, 0, { kind: 'success', text: 'All mail types activated for this project' }],
		['status', false, 0, { kind: 'success', text: 'All mail statuses deactivated for this project' }],
		['response', false, 3, { kind: 'error', text: 'Failed to deactivate 3 mail responses' }]
	] as const)('%s, wanted %s, %i failures', (kind, wanted, failed, expected) => {
		expect(switchAllText(kind, wanted, { changed: [], failures: Array(failed).fill('x'), sent: failed })).toEqual(expected);
	});
});

describe('default signatures', () => {
	const list: Signature[] = [
		signature.parse({
			id: 's1',
			name: 'Formal',
			description: null,
			content: '<p>Regards</p>',
			isDefaultNew: 1,
			isDefaultReply: 0,
			isDefaultForward: 0
		}),
		signature.parse({
			id: 's2',
			name: 'Short',
			description: 'Replies',
			content: '<p>Cheers</p>',
			isDefaultNew: 0,
			isDefaultReply: 1,
			isDefaultForward: 1
		})
	];

	it('each picker shows the signature whose flag is 1', () => {
		expect(defaultSignature(list, 'New')?.id).toBe('s1');
		expect(defaultSignature(list, 'Forward')?.id).toBe('s2');
	});

	it('choosing one sends all its fields with that flag set and the others kept', async () => {
		const draft = defaultSignatureDraft(list, 's1', 'Reply');
		expect(draft).toEqual({
			name: 'Formal',
			description: '',
			content: '<p>Regards</p>',
			isDefaultNew: true,
			isDefaultReply: true,
			isDefaultForward: false
		});
		const { send, sent } = recording(200, { success: true });
		await mailConfigCalls(send).updateSignature('s1', draft!);
		expect(sent).toEqual([
			{
				path: '/api/settings/tools/mail/signatures/s1',
				method: 'PUT',
				body: { name: 'Formal', description: null, content: '<p>Regards</p>', isDefaultNew: true, isDefaultReply: true, isDefaultForward: false }
			}
		]);
	});

	it('a signature no longer in the list gives nothing to send', () => {
		expect(defaultSignatureDraft(list, 'gone', 'New')).toBeNull();
	});
});

describe('mail configuration calls', () => {
	it('creates on the organisation or the project base with the owner the level names', async () => {
		const type = { id: 'id1', name: 'RFI', description: null, mailTypePrefix: 'RFI' };
		const { send, sent } = recording(200, { success: true, data: type });
		const calls = mailConfigCalls(send);
		const created = await calls.create('type', { name: ' RFI ', description: ' ', mailTypePrefix: 'RFI' }, { organisationId: 'o' }, 'id1');
		await calls.create('type', { name: 'RFI', description: '', mailTypePrefix: '' }, { organisationId: 'o', projectId: 'p' }, 'id2');
		await calls.create('template', { name: 'T', description: '', content: '<p>x</p>', mailTypeIds: [] }, { organisationId: 'o' }, 'id3');
		expect(created).toEqual({ ok: true, data: { ...type, organisationId: undefined, projectId: undefined, isActive: undefined } });
		expect(sent).toEqual([
			{
				path: '/api/o/mail-templates/types',
				method: 'POST',
				body: { id: 'id1', name: 'RFI', description: null, mailTypePrefix: 'RFI', organisationId: 'o' }
			},
			{
				path: '/api/o/p/mail-templates/types',
				method: 'POST',
				body: { id: 'id2', name: 'RFI', description: null, mailTypePrefix: null, projectId: 'p' }
			},
			{
				path: '/api/o/mail-templates/text-templates',
				method: 'POST',
				body: { id: 'id3', name: 'T', description: null, content: '<p>x</p>', mailTypeIds: null, organisationId: 'o' }
			}
		]);
	});

	it('reads the friendly refusal of a type in use from a 409', async () => {
		const { send } = recording(409, { error: TYPE_IN_USE_TEXT });
		const result = await mailConfigCalls(send).remove('type', 't1', { organisationId: 'o' });
		expect(result).toMatchObject({ ok: false, status: 409, error: TYPE_IN_USE_TEXT });
	});

	it('reads a template type list given as JSON text, and null as every type', async () => {
		const { send } = recording(200, {
			success: true,
			organisation: { id: 'o', name: 'Acme', mailPrefix: null },
			mailTextTemplates: [
				{ id: 'a', name: 'A', content: '<p>a</p>', mailTypeIds: '["t1","t2"]' },
				{ id: 'b', name: 'B', content: '<p>b</p>', mailTypeIds: null }
			]
		});
		const result = await mailConfigCalls(send).organisationPage('o');
		expect(result.ok && result.data.mailTextTemplates.map((t) => t.mailTypeIds)).toEqual([['t1', 't2'], null]);
		expect(result.ok && result.data.mailTypes).toEqual([]);
	});

	it('sends the activation with the id field of its kind', async () => {
		const { send, sent } = recording(200, { success: true });
		const calls = mailConfigCalls(send);
		await calls.activate('status', 's1', 'p', false);
		await calls.setMailPrefix('o', '  ');
		expect(sent).toEqual([
			{ path: '/api/mail/mail-statuses/activate', method: 'POST', body: { mailStatusId: 's1', projectId: 'p', isActive: false } },
			{ path: '/api/organisations/o/mail-prefix', method: 'PUT', body: { mailPrefix: null } }
		]);
	});
});

describe('custom field counts', () => {
	it('change locally and never go below zero', () => {
		expect(shiftedCount({ t1: 1 }, 't1', 1)).toEqual({ t1: 2 });
		expect(shiftedCount({ t1: 0 }, 't1', -1)).toEqual({ t1: 0 });
		expect(shiftedCount({}, 't2', 1)).toEqual({ t2: 1 });
	});
});

describe('required rich text', () => {
	it.each([
		['', true],
		['<p></p>', true],
		['<p>&nbsp; </p>', true],
		['<p>Regards</p>', false],
		['<p><img src="/api/files/mail-attachments/k"></p>', false]
	])('%j is blank: %s', (html, blank) => {
		expect(isBlankRichText(html)).toBe(blank);
	});
});
