/**
 * Onboarding, organisations, join applications and projects through the client's own calls: each
 * answer has to meet the schema the client reads it with.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Agent } from '../support/agent';
import { startService, type RunningService } from '../support/service';
import { GOOD_PASSWORD, freshEmail, lastCode } from './auth-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

/** A new, verified and signed-in account. */
async function signedIn(tag: string): Promise<Agent> {
	const agent = new Agent(svc.url);
	const email = freshEmail(tag);
	expect((await agent.auth.signup({ email, password: GOOD_PASSWORD })).ok).toBe(true);
	expect(await agent.auth.verifyEmail(email, await lastCode(svc.dataDir, email))).toMatchObject({ ok: true });
	return agent;
}

/** A 1×1 PNG. */
const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

describe('onboarding', () => {
	it('saves the profile, keeps onboarding open until completed, and takes and removes a photo', async () => {
		const agent = await signedIn('onboard');
		const start = await agent.onboarding.layout();
		expect(start).toEqual({ ok: true, data: expect.objectContaining({ user: expect.any(Object) }) });
		expect(start.ok && start.data.redirectTo).toBeFalsy();

		expect(await agent.onboarding.saveProfile({ firstName: 'O', lastName: 'Owner', complete: false })).toEqual({
			ok: false,
			status: 400,
			error: 'Must be at least 2 characters',
			fieldErrors: {}
		});
		expect((await agent.onboarding.saveProfile({ firstName: 'Olive', lastName: 'Owner', jobTitle: 'PM', complete: false })).ok).toBe(true);
		const saved = await agent.onboarding.layout();
		expect(saved.ok && saved.data.user).toMatchObject({ firstName: 'Olive', lastName: 'Owner', jobTitle: 'PM' });

		const photo = await agent.onboarding.uploadAvatar(new File([PIXEL], 'me.png', { type: 'image/png' }));
		expect(photo).toEqual({ ok: true, data: expect.objectContaining({ avatarUrl: expect.stringMatching(/^\/api\//) }) });
		expect((await agent.onboarding.deleteAvatar()).ok).toBe(true);

		expect((await agent.onboarding.saveProfile({ firstName: 'Olive', lastName: 'Owner', complete: true })).ok).toBe(true);
		const done = await agent.onboarding.layout();
		expect(done.ok && done.data.redirectTo).toBe('/dashboard');
	});

	it('refuses the calls of someone not signed in with the sign-in status', async () => {
		const stranger = new Agent(svc.url);
		expect(await stranger.onboarding.layout()).toEqual({ ok: false, status: 401, error: 'Not signed in', fieldErrors: {} });
		expect((await stranger.shell.layout()).ok).toBe(false);
	});
});

describe('organisations and projects', () => {
	it('creates a host organisation with its details, office, logo and defaults, then a project in it', async () => {
		const owner = await signedIn('host');
		const created = await owner.org.create({
			name: 'Harbour Build Co',
			description: '',
			businessNumber: '123456789',
			accountType: 'host',
			mailPrefix: 'HB'
		});
		if (!created.ok) throw new Error(created.error);
		const organisationId = created.data.data.id;

		expect((await owner.org.patch(organisationId, { discipline: 'architecture' })).ok).toBe(true);
		const refusedOffice = await owner.org.saveOfficeAddress(organisationId, { name: 'Main Office', city: 'x'.repeat(101) });
		expect(refusedOffice).toMatchObject({ ok: false, status: 400, error: 'Please correct the highlighted fields' });
		expect(Object.keys(refusedOffice.ok ? {} : refusedOffice.fieldErrors)).toEqual(['city']);
		expect((await owner.org.saveOfficeAddress(organisationId, { name: 'Main Office', city: 'Sydney', country: 'Australia' })).ok).toBe(true);

		const logo = await owner.org.uploadImage(organisationId, 'logo', new File([PIXEL], 'logo.png', { type: 'image/png' }));
		expect(logo).toEqual({ ok: true, data: { message: 'Logo uploaded', imageUrl: expect.stringMatching(/^\/api\/organisations\/image\//) } });
		expect((await owner.org.deleteImage(organisationId, 'logo')).ok).toBe(true);

		// The defaults make the permission templates.
		const defaults = await owner.org.toolDefaults(organisationId);
		expect(defaults).toMatchObject({
			ok: true,
			data: { created: ['Permission templates', 'Document settings', 'Contract settings', 'Mail settings'] }
		});
		expect((await owner.org.settings(organisationId)).ok).toBe(true);

		const found = await owner.org.search({ name: 'Harbour Build Co', includeUserOrgs: 'true' });
		expect(found.ok && found.data.organisations.map((o) => [o.id, o.userIsMember])).toEqual([[organisationId, true]]);

		const active = await owner.project.addProjectData();
		expect(active).toEqual({ ok: true, data: { organisationId } });
		expect(await owner.project.create('P', organisationId)).toMatchObject({
			ok: false,
			status: 400,
			error: 'Project name must be at least 2 characters.'
		});
		const project = await owner.project.create('Pineville Apartments', organisationId);
		if (!project.ok) throw new Error(project.error);
		const { projectId } = project.data;
		expect(
			await owner.project.patchSettings(organisationId, projectId, { projectStartDate: '2026-03-01', projectEndDate: '2026-02-01' })
		).toMatchObject({ ok: false, status: 400, error: 'The end date cannot be before the start date.' });
		expect((await owner.project.patchSettings(organisationId, projectId, { projectCode: 'PRJ-001' })).ok).toBe(true);
		expect(await owner.project.activateTemplates(projectId, organisationId)).toMatchObject({
			ok: true,
			data: { activated: ['Document settings', 'Contract settings', 'Mail settings'] }
		});

		// The layouts and lists the shell reads all meet the client's schemas.
		const layout = await owner.shell.layout();
		expect(layout.ok && layout.data.header.projects?.map((p) => p.name)).toEqual(['Pineville Apartments']);
		expect(await owner.shell.organisationLayout(organisationId)).toMatchObject({ ok: true });
		expect(await owner.shell.projectLayout(organisationId, projectId)).toMatchObject({ ok: true, data: { project: expect.any(Object) } });
		expect(await owner.shell.headerData()).toMatchObject({ ok: true });
		const mine = await owner.shell.userOrganisations();
		expect(mine.ok && mine.data.organisations.map((entry) => entry.organisationId)).toEqual([organisationId]);
		expect(await owner.shell.setActiveOrganisation(organisationId)).toMatchObject({
			ok: true,
			data: { organisationId, organisationName: 'Harbour Build Co' }
		});
		expect(await owner.shell.sendHelpRequest('/api/feedback', { email: 'olive@example.com', subject: 'Hi', message: 'Works' })).toMatchObject({
			ok: true
		});

		// Someone else is not a member: the layouts answer as the shell expects for the error page.
		const outsider = await signedIn('outsider');
		expect((await outsider.shell.projectLayout(organisationId, projectId)).ok).toBe(false);
		expect(outsider.last?.status).toBeGreaterThanOrEqual(403);
	});

	it('applies to join an organisation, lists the application and revokes it', async () => {
		const owner = await signedIn('owner');
		const created = await owner.org.create({ name: 'Quay Trades', description: '', businessNumber: '', accountType: 'guest' });
		if (!created.ok) throw new Error(created.error);
		expect(await owner.org.create({ name: 'Quay Trades', description: '', businessNumber: '', accountType: 'guest' })).toMatchObject({
			ok: false,
			status: 409
		});

		const applicant = await signedIn('applicant');
		expect((await applicant.org.join(created.data.data.id, '  Hello  ')).ok).toBe(true);
		const listed = await applicant.org.applications();
		if (!listed.ok) throw new Error(listed.error);
		expect(listed.data.applications).toEqual([expect.objectContaining({ organisationName: 'Quay Trades', status: 'pending', message: 'Hello' })]);
		expect((await applicant.org.revokeApplication(listed.data.applications[0]!.id)).ok).toBe(true);
		const after = await applicant.org.applications();
		expect(after.ok && after.data.applications.map((a) => a.status)).toEqual(['revoked']);
	});
});
