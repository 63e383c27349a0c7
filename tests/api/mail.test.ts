/**
 * Project mail over real HTTP through the client's own calls: a draft saved and edited (with an
 * uploaded file), sent to a subcontractor, who finds it in the inbox with its file, is told by
 * e-mail and answers it from a prepared reply.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { attachmentUrl, composeCalls } from '$lib/mail/compose/api';
import { mailCalls } from '$lib/mail/api';
import { attachmentKey, recipientKey } from '$lib/mail/compose/rules';
import { startService, type RunningService } from '../support/service';
import { lastMailTo } from './auth-support';
import { list, projectWithSubcontractor, request, signedInDirector } from './contracts-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

function data<T>(result: { ok: true; data: T } | { ok: false; error: string }): T {
	if (!result.ok) throw new Error(result.error);
	return result.data;
}

describe('project mail', () => {
	it('saves a draft, sends it, and the recipient reads it and answers from the prepared reply', async () => {
		const { owner, organisationId, projectId, subId, directorEmail } = await projectWithSubcontractor(svc, {
			label: 'mail',
			host: 'Mail Builders',
			project: 'Quay',
			sub: { name: 'Quay Electrical', discipline: 'Electrical', firstName: 'Dee', lastName: 'Director' }
		});
		const director = await signedInDirector(svc, directorEmail);
		for (const kind of ['mail-types', 'mail-statuses', 'mail-responses'])
			expect((await request(owner, 'POST', `/api/mail/templates/${kind}/defaults`, { organisationId })).status).toBe(200);
		expect((await request(owner, 'POST', `/api/projects/${projectId}/activate-templates/mail`, { organisationId })).status).toBe(200);

		const hostCompose = composeCalls(owner.send);
		const start = data(await hostCompose.page(organisationId, projectId, ''));
		const transmittal = start.mailTypes.find((t) => t.mailTypePrefix === 'TRN')!;
		expect(transmittal).toBeDefined();
		const people = start.usersByOrg.flatMap((org) => org.users);
		const dee = people.find((u) => u.email === directorEmail)!;
		const deeKey = recipientKey(dee.email, dee.organisationUserId);
		expect(start.form).toMatchObject({ subject: '', to: [] });

		// A first save moves to the draft's address; saving it again stays there.
		const values = {
			mailType: transmittal.id,
			to: [deeKey],
			cc: [],
			subject: 'Switchboard drawings',
			body: '<p>Please review <strong>by Friday</strong>.</p>',
			isDraft: true,
			customFields: {},
			attachments: []
		};
		const saved = data(await hostCompose.submit(projectId, 'draft', values));
		expect(saved.message).toBe('Draft saved successfully');
		const draftId = /create\?edit=(.+)$/.exec(saved.redirectTo ?? '')?.[1] ?? '';
		expect(saved.redirectTo).toBe(`/${organisationId}/${projectId}/mail/create?edit=${draftId}`);
		// An upload of the sender's own goes with the edited draft; the recipient can fetch it once sent.
		const key = attachmentKey('schedule.txt');
		const form = new FormData();
		form.append('file', new Blob(['circuit schedule'], { type: 'text/plain' }), 'schedule.txt');
		const query = new URLSearchParams({ key, contentType: 'text/plain', projectId, organisationId });
		expect((await owner.send(`/api/files/storage?${query}`, { method: 'POST', body: form })).status).toBe(200);
		const local = { attachmentType: 'local', name: 'schedule.txt', size: 16, type: 'text/plain', key };
		const edited = { ...values, subject: 'Switchboard drawings rev B', mailId: draftId, attachments: [local] };
		expect(await hostCompose.submit(projectId, 'draft', edited, draftId)).toMatchObject({ ok: true });
		const reopened = data(await hostCompose.page(organisationId, projectId, `?edit=${draftId}`));
		expect(reopened.form).toMatchObject({ subject: 'Switchboard drawings rev B', to: [deeKey], mailId: draftId, isDraft: true });

		const sent = data(await hostCompose.submit(projectId, 'send', { ...edited, isDraft: false }));
		expect(sent).toMatchObject({ message: 'Mail sent successfully', redirectTo: `/${organisationId}/${projectId}/mail/${draftId}` });
		// Sent once is sent for good.
		expect(await hostCompose.submit(projectId, 'draft', edited, draftId)).toMatchObject({ ok: false });

		const notice = await lastMailTo(svc.dataDir, directorEmail);
		expect(notice.text).toContain(`/${subId}/${projectId}/mail/${draftId}`);
		expect(notice.text).toContain('Please review by Friday.');
		expect(notice.text).not.toContain('<strong>');

		const inbox = data(await mailCalls(director.send).inbox(subId, projectId));
		expect(list(inbox.inboxData.items).map((row) => row.id)).toContain(draftId);
		const file = await director.send(attachmentUrl(key));
		expect(file.status).toBe(200);
		expect(await file.text()).toBe('circuit schedule');

		// The reply is prepared for the director: to the sender, subject marked, the mail below.
		const deeCompose = composeCalls(director.send);
		const reply = data(await deeCompose.page(subId, projectId, `?reply=${draftId}`));
		const sender = people.find((u) => u.email !== directorEmail)!;
		expect(reply.form).toMatchObject({
			subject: 'RE: Switchboard drawings rev B',
			parentId: draftId,
			mailType: transmittal.id,
			to: [recipientKey(sender.email, sender.organisationUserId)]
		});
		expect(reply.mailTrail.map((t) => t.mailItem.id)).toEqual([draftId]);
		const answered = data(await deeCompose.submit(projectId, 'send', { ...values, ...reply.form, body: '<p>Reviewed.</p>', isDraft: false }));
		expect(answered.message).toBe('Mail sent successfully');
		expect((await lastMailTo(svc.dataDir, sender.email)).text).toContain('Reviewed.');
	});
});
