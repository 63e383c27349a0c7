import { describe, expect, it } from 'vitest';
import { mailCalls, mailPaths } from './api';

const answer = (body: unknown) => async () => new Response(JSON.stringify(body), { status: 200, headers: { 'Content-Type': 'application/json' } });

describe('mail calls', () => {
	it('reads an item page with the fields the service may leave out, normalising attachments and the thread', async () => {
		const calls = mailCalls(
			answer({
				success: true,
				mailItem: { id: 'm1', subject: 'S', body: '<p>b</p>', dateCreated: '2026-03-05T00:00:00Z', isDraft: 1, responseDate: null },
				mailType: { id: 't', name: 'RFI' },
				status: null,
				fromUser: { firstName: 'A', lastName: 'B', organisation: { name: 'Org' } },
				recipients: [
					{ type: 'cc', user: { firstName: 'C', email: 'c@x.com' } },
					{ type: 'weird', user: null }
				],
				attachments: [{ id: 'a', attachmentType: 'local', key: 'mail-attachments/k', size: 5 }],
				customFields: [{ name: 'Cost', fieldType: 'currency', value: 12 }],
				mailThread: { id: 'm0', subject: 'Root', status: { id: 's', name: 'Open' }, mailType: { name: 'RFI' }, children: [{ id: 'm1', isDraft: 1 }] },
				parentMailItems: [
					{
						mailItem: { id: 'm0', subject: 'Root', isDraft: 0 },
						toRecipients: [{ type: 'to', email: 'd@x.com', user: { firstName: 'D', email: null } }],
						ccRecipients: [{ firstName: 'E' }]
					}
				]
			})
		);
		const result = await calls.item('o', 'p', 'm1');
		if (!result.ok) throw new Error(result.error);
		const page = result.data;
		expect(page.mailItem).toMatchObject({ mailNumber: '', isDraft: true, responseDate: null });
		expect(page.fromUser?.organisation).toBe('Org');
		expect(page.recipients.map((r) => r.type)).toEqual(['cc', 'to']);
		expect(page.attachments[0]).toMatchObject({ kind: 'file', storageKey: 'mail-attachments/k', name: 'attachment-a' });
		expect(page.mailThread).toHaveLength(1);
		expect(page.mailThread[0]).toMatchObject({ status: 'Open', mailType: 'RFI', level: 0 });
		expect(page.mailThread[0]!.children[0]).toMatchObject({ id: 'm1', isDraft: true, subject: '' });
		expect(page.parentMailItems[0]!.toRecipients[0]).toMatchObject({ firstName: 'D', email: 'd@x.com' });
		expect(page.parentMailItems[0]!.ccRecipients[0]).toMatchObject({ firstName: 'E' });
		expect(page.mailStatuses).toEqual([]);
	});

	it('takes the statuses as a list or inside an object, and the drafts as a list or as items', async () => {
		const statuses = [{ id: 's1', name: 'Open', style: 'warning' }];
		for (const body of [statuses, { success: true, statuses, mailStatuses: statuses }, { statuses }]) {
			const result = await mailCalls(answer(body)).statuses('o', 'p');
			expect(result.ok && result.data.map((s) => s.id)).toEqual(['s1']);
		}
		const row = { id: 'd1', subject: 'x', recipients: null, attachments: null, status: null };
		for (const draftsData of [[row], { items: [row] }]) {
			const result = await mailCalls(answer({ success: true, draftsData })).drafts('o', 'p');
			expect(result.ok && result.data.draftsData.map((r) => [r.id, r.mailNumber, r.type])).toEqual([['d1', '', 'inbound']]);
		}
	});

	it('sends status and response changes to the item page address', async () => {
		const sent: { path: string; init?: RequestInit }[] = [];
		const calls = mailCalls(async (path, init) => {
			sent.push({ path, init });
			return new Response('{"success":true}', { status: 200 });
		});
		await calls.setStatus('o', 'p', 'm/1', null);
		await calls.setResponse('o', 'p', 'm1', 'r1', '2026-03-04T13:00:00.000Z');
		expect(sent.map((s) => [s.path, s.init?.method, s.init?.body])).toEqual([
			['/o/p/mail/m%2F1', 'PATCH', '{"status":null}'],
			['/o/p/mail/m1', 'PATCH', '{"response":"r1","responseDate":"2026-03-04T13:00:00.000Z"}']
		]);
	});

	it('reads uploaded files by their key without the folder', () => {
		expect(mailPaths.file('mail-attachments/abc')).toBe('/api/files/mail-attachments/abc');
		expect(mailPaths.file('abc', true)).toBe('/api/files/mail-attachments/abc?preview=true');
		expect(mailPaths.attachmentsZip('m1')).toBe('/api/files/mail-attachments/download-all/m1');
	});
});
