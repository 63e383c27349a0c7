/**
 * Mail configuration over real HTTP: the organisation's default set made once, its page data and
 * mail prefix, a project switching the organisation's settings on, a member without the tools
 * abilities refused, and a person's own signatures.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { applicationCalls } from '$lib/applications/api';
import { Agent } from '../support/agent';
import { startService, type RunningService } from '../support/service';
import { GOOD_PASSWORD, freshEmail, lastCode } from './auth-support';
import { list, request } from './contracts-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

async function signedIn(tag: string): Promise<Agent & { email: string }> {
	const email = freshEmail(tag);
	const agent = Object.assign(new Agent(svc.url), { email });
	expect((await agent.auth.signup({ email, password: GOOD_PASSWORD })).ok).toBe(true);
	expect(await agent.auth.verifyEmail(email, await lastCode(svc.dataDir, email))).toMatchObject({ ok: true });
	return agent;
}

describe('mail configuration', () => {
	it('makes the defaults once, activates them in a project and keeps members without the tools rights out', async () => {
		const owner = await signedIn('mail-owner');
		const created = await owner.org.create({ name: `Mail Builders ${Date.now()}`, description: '', businessNumber: '', accountType: 'host' });
		if (!created.ok) throw new Error(created.error);
		const organisationId = created.data.data.id;
		const project = await owner.project.create('Harbour', organisationId);
		if (!project.ok) throw new Error(project.error);
		const projectId = project.data.projectId;

		const first = await request(owner, 'POST', '/api/mail/templates/mail-types/defaults', { organisationId });
		expect(first).toMatchObject({ status: 200, body: { success: true, message: 'Default mail types created successfully' } });
		expect(list(first.body.mailTypes).map((t) => t.mailTypePrefix)).toEqual(['RFI', 'SI', 'TRN', 'GC', 'NOD']);
		const again = await request(owner, 'POST', '/api/mail/templates/mail-types/defaults', { organisationId });
		expect(again.body.mailTypes).toEqual([]);

		expect(await request(owner, 'PUT', `/api/organisations/${organisationId}/mail-prefix`, { mailPrefix: 'acme' })).toMatchObject({
			status: 200,
			body: { message: 'Organisation mail prefix updated successfully' }
		});
		const orgPage = await request(owner, 'GET', `/api/organisation/${organisationId}/tools/mail-templates`);
		expect(orgPage.body).toMatchObject({ success: true, organisation: { id: organisationId, mailPrefix: 'ACME' } });
		expect(list(orgPage.body.mailTypes)).toHaveLength(5);

		// The project starts with nothing switched on; the set-up prompt's request turns it all on.
		const pagePath = `/api/project/${organisationId}/${projectId}/tools/mail-templates`;
		let projectPage = await request(owner, 'GET', pagePath);
		expect(list(projectPage.body.orgMailTypes).every((t) => t.isActive === false)).toBe(true);
		expect(await request(owner, 'POST', `/api/projects/${projectId}/activate-templates/mail`, { organisationId })).toMatchObject({
			status: 200
		});
		projectPage = await request(owner, 'GET', pagePath);
		expect(list(projectPage.body.orgMailTypes).every((t) => t.isActive === true)).toBe(true);
		const rfi = list(projectPage.body.orgMailTypes).find((t) => t.mailTypePrefix === 'RFI')!;
		const off = await request(owner, 'POST', '/api/mail/mail-types/activate', { mailTypeId: rfi.id, projectId, isActive: false });
		expect(off.body).toMatchObject({ success: true, message: 'Mail type deactivated for this project' });

		// A member whose template grants nothing reads no tools page and changes nothing.
		const member = await signedIn('mail-member');
		const applications = applicationCalls(owner.send);
		expect((await member.org.join(organisationId, 'Let me in')).ok).toBe(true);
		const pending = await applications.page(organisationId);
		if (!pending.ok) throw new Error(pending.error);
		const application = pending.data.applications.find((a) => a.userEmail === member.email)!;
		expect((await applications.approve(organisationId, application.id, null, '')).ok).toBe(true);
		const refused = await request(member, 'POST', `/api/${organisationId}/mail-templates/types`, { name: 'Sneaky', mailTypePrefix: 'SN' });
		expect(refused).toMatchObject({ status: 403, body: { success: false } });
		expect((await request(member, 'POST', `/api/mail/mail-types/${rfi.id}/custom-fields`, { name: 'Days', fieldType: 'number' })).status).toBe(403);
		expect((await request(member, 'PUT', `/api/organisations/${organisationId}/mail-prefix`, { mailPrefix: null })).status).toBe(403);
		// Their own signatures are theirs to keep.
		const signature = await request(member, 'POST', '/api/settings/tools/mail/signatures', {
			name: 'Mine',
			description: null,
			content: '<p>Regards<script>alert(1)</script></p>',
			isDefaultNew: true,
			isDefaultReply: false,
			isDefaultForward: false
		});
		expect(signature).toMatchObject({ status: 200, body: { content: '<p>Regards</p>', isDefaultNew: 1 } });
		const settings = await request(member, 'GET', '/api/settings/tools/mail');
		expect(list(settings.body.mailSignatures).map((s) => s.name)).toEqual(['Mine']);
		expect(settings.body.signatures).toEqual(settings.body.mailSignatures);
	});
});
