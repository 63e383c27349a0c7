/**
 * The organisation and project settings pages' calls against the running service: every answer has
 * to meet the schema the pages read it with.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { settingsCalls } from '$lib/settings/api';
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

async function signedIn(tag: string): Promise<Agent> {
	const agent = new Agent(svc.url);
	const email = freshEmail(tag);
	expect((await agent.auth.signup({ email, password: GOOD_PASSWORD })).ok).toBe(true);
	expect(await agent.auth.verifyEmail(email, await lastCode(svc.dataDir, email))).toMatchObject({ ok: true });
	return agent;
}

const PIXEL = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

describe('organisation and project settings', () => {
	it('edits the organisation through its settings calls and keeps its one administrator', async () => {
		const owner = await signedIn('orgset');
		const settings = settingsCalls(owner.send);
		const created = await owner.org.create({ name: 'Settings Co', description: '', businessNumber: '', accountType: 'host' });
		if (!created.ok) throw new Error(created.error);
		const organisationId = created.data.data.id;

		const refused = await settings.saveOrganisationInfo(organisationId, { name: 'S', description: '', businessNumber: '', discipline: '' });
		expect(refused).toMatchObject({ ok: false, status: 400, fieldErrors: { name: 'Organisation name must be at least 2 characters.' } });
		expect(
			(await settings.saveOrganisationInfo(organisationId, { name: 'Settings Co Pty', description: 'Builders', businessNumber: '', discipline: '' }))
				.ok
		).toBe(true);
		expect(await settings.saveMailPrefix(organisationId, 'setco')).toMatchObject({ ok: true, data: { mailPrefix: 'SETCO' } });
		expect(await settings.saveMailPrefix(organisationId, '')).toMatchObject({ ok: true, data: { mailPrefix: null } });

		const loaded = await settings.organisation(organisationId);
		expect(loaded).toMatchObject({
			ok: true,
			data: { infoFormDefaults: { name: 'Settings Co Pty', description: 'Builders' }, organisationMailPrefix: null }
		});

		const photo = await settings.uploadOrganisationImage(organisationId, 'photo', new File([PIXEL], 'photo.png', { type: 'image/png' }));
		if (!photo.ok) throw new Error(photo.error);
		expect(await settings.organisation(organisationId)).toMatchObject({ ok: true, data: { organisationPhotoUrl: photo.data.imageUrl } });

		const admins = await settings.organisationAdmins(organisationId);
		if (!admins.ok) throw new Error(admins.error);
		expect(admins.data.admins).toHaveLength(1);
		const users = await settings.organisationUsers(organisationId);
		expect(users.ok && users.data.map((u) => u.organisationUserId)).toEqual([admins.data.admins[0]!.organisationUserId]);
		expect(await settings.removeOrganisationAdmin(organisationId, admins.data.admins[0]!.id)).toMatchObject({
			ok: false,
			status: 400,
			error: 'The organisation must keep at least one administrator'
		});

		// The project settings of a project in it.
		const project = await owner.project.create('Settings Tower', organisationId);
		if (!project.ok) throw new Error(project.error);
		const projectId = project.data.projectId;
		expect(
			await settings.saveProjectInfo(projectId, { name: 'Settings Tower', projectStartDate: '2026-05-02', projectEndDate: '2026-05-01' })
		).toMatchObject({
			ok: false,
			fieldErrors: { projectEndDate: 'End date cannot be before start date' }
		});
		expect((await settings.saveProjectInfo(projectId, { name: 'Settings Tower', projectValue: '1234.5', projectCurrency: 'AUD' })).ok).toBe(true);
		expect((await settings.saveProjectAddress(projectId, { city: 'Perth', projectTimeZone: 'Australia/Perth', projectLatitude: '-31.95' })).ok).toBe(
			true
		);
		const projectSettings = await settings.project(organisationId, projectId);
		expect(projectSettings).toMatchObject({
			ok: true,
			data: { infoForm: { projectValue: '1234.5' }, addressForm: { city: 'Perth', projectTimeZone: 'Australia/Perth' }, hasExistingAddress: true }
		});

		const projectAdmins = await settings.projectAdmins(projectId);
		expect(projectAdmins.ok && projectAdmins.data.organisationAdmins).toHaveLength(1);
		expect(projectAdmins.ok && projectAdmins.data.admins).toEqual([]);
		const members = await settings.projectMembers(projectId);
		expect(members.ok && members.data.users).toHaveLength(1);
		expect((await settings.projectAdminCandidates(projectId)).ok).toBe(true);
	});

	it('keeps strangers out of another organisation and project settings', async () => {
		const owner = await signedIn('orgset-owner');
		const stranger = settingsCalls((await signedIn('orgset-stranger')).send);
		const created = await owner.org.create({ name: 'Private Co', description: '', businessNumber: '', accountType: 'host' });
		if (!created.ok) throw new Error(created.error);
		const organisationId = created.data.data.id;
		const project = await owner.project.create('Private Tower', organisationId);
		if (!project.ok) throw new Error(project.error);
		const projectId = project.data.projectId;

		for (const result of [
			await stranger.organisation(organisationId),
			await stranger.saveOrganisationInfo(organisationId, { name: 'Taken Over', description: '', businessNumber: '', discipline: '' }),
			await stranger.organisationAdmins(organisationId),
			await stranger.project(organisationId, projectId),
			await stranger.saveProjectInfo(projectId, { name: 'Taken Over' }),
			await stranger.projectAdmins(projectId),
			await stranger.deleteProject(projectId, 'Private Tower'),
			await stranger.deleteOrganisation(organisationId, 'Private Co')
		])
			expect(result).toMatchObject({ ok: false, status: 404 });
	});

	it('deletes a project and then its organisation only with the exact names, and both disappear', async () => {
		const owner = await signedIn('orgset-delete');
		const settings = settingsCalls(owner.send);
		const created = await owner.org.create({ name: 'Leaving Co', description: '', businessNumber: '', accountType: 'host' });
		if (!created.ok) throw new Error(created.error);
		const organisationId = created.data.data.id;
		const project = await owner.project.create('Last Tower', organisationId);
		if (!project.ok) throw new Error(project.error);
		const projectId = project.data.projectId;
		expect(await settings.project(organisationId, projectId)).toMatchObject({ ok: true, data: { deletionRetentionDays: 30 } });

		expect(await settings.deleteProject(projectId, 'last tower')).toMatchObject({
			ok: false,
			status: 400,
			error: 'Project name does not match. Please type the exact project name to confirm.'
		});
		expect(await settings.deleteProject(projectId, 'Last Tower')).toMatchObject({ ok: true, data: { redirectTo: `/${organisationId}/dashboard` } });
		expect(await settings.project(organisationId, projectId)).toMatchObject({ ok: false, status: 404 });

		expect(await settings.deleteOrganisation(organisationId, 'LEAVING CO')).toMatchObject({ ok: false, status: 400 });
		expect(await settings.organisation(organisationId)).toMatchObject({ ok: true });
		expect(await settings.deleteOrganisation(organisationId, 'Leaving Co')).toMatchObject({ ok: true, data: { redirectTo: '/dashboard' } });
		expect(await settings.organisation(organisationId)).toMatchObject({ ok: false, status: 404 });
	});
});
