/**
 * Permission templates and their assignment, distribution groups and the review of applications to
 * join, over real HTTP through the client's own calls: an assignment changes what the very next
 * request may do, and every answer, failures included, is JSON.
 */
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { applicationCalls } from '$lib/applications/api';
import { groupCalls } from '$lib/groups/api';
import { permissionCalls } from '$lib/permissions/api';
import { Agent } from '../support/agent';
import { serviceBinary, startService, type RunningService } from '../support/service';
import { GOOD_PASSWORD, call, freshEmail, lastCode } from './auth-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

/** An agent with the permission, group and application calls over its own session. */
class Person extends Agent {
	readonly permissions = permissionCalls(this.send);
	readonly groups = groupCalls(this.send);
	readonly applications = applicationCalls(this.send);
	constructor(
		base: string,
		readonly email: string
	) {
		super(base);
	}
}

async function signedIn(tag: string): Promise<Person> {
	const person = new Person(svc.url, freshEmail(tag));
	expect((await person.auth.signup({ email: person.email, password: GOOD_PASSWORD })).ok).toBe(true);
	expect(await person.auth.verifyEmail(person.email, await lastCode(svc.dataDir, person.email))).toMatchObject({ ok: true });
	return person;
}

function data<T>(result: { ok: true; data: T } | { ok: false; error: string }): T {
	if (!result.ok) throw new Error(result.error);
	return result.data;
}

/** The owner's host organisation with one project. */
async function hostWithProject(owner: Person, tag: string) {
	const created = await owner.org.create({ name: `${tag} Builders ${Date.now()}`, description: '', businessNumber: '', accountType: 'host' });
	const organisationId = data(created).data.id;
	const { projectId } = data(await owner.project.create('Harbour Tower', organisationId));
	return { organisationId, projectId };
}

/** The person asks to join; the owner approves, optionally with a template. */
async function joinApproved(owner: Person, member: Person, organisationId: string, templateId: string | null = null): Promise<void> {
	data(await member.org.join(organisationId, 'Please add me'));
	const page = data(await owner.applications.page(organisationId));
	const application = page.applications.find((a) => a.userEmail === member.email && a.status === 'pending');
	expect(application).toMatchObject({ message: 'Please add me', initiatedByUserId: null });
	data(await owner.applications.approve(organisationId, application!.id, templateId, ''));
}

async function addToProject(email: string, projectId: string, organisationId: string): Promise<void> {
	await promisify(execFile)(serviceBinary(), [
		'admin',
		'add-project-member',
		'--email',
		email,
		'--project',
		projectId,
		'--organisation',
		organisationId,
		'--data-dir',
		svc.dataDir
	]);
}

const refused = { ok: false, status: 403, error: "You don't have permission to do this" };
const draft = (name: string, permissions: string[]) => ({ name, description: '', icon: 'Key', permissions });

describe('permission templates and assignments', () => {
	it('take effect on the next request, in the organisation and in a project', async () => {
		const owner = await signedIn('perm-owner');
		const member = await signedIn('perm-member');
		const { organisationId, projectId } = await hostWithProject(owner, 'Perm');
		await joinApproved(owner, member, organisationId);

		// A member without the permissions module is refused, in JSON.
		expect(await member.permissions.organisationPage(organisationId)).toMatchObject(refused);
		const adminDraft = draft('Permission Admins', ['organisation.permissions.can_manage_organisation_permissions']);
		expect(await member.permissions.create('organisation', adminDraft, organisationId, null)).toMatchObject(refused);
		const { templateId } = data(await owner.permissions.create('organisation', adminDraft, organisationId, null));

		const page = data(await owner.permissions.organisationPage(organisationId));
		expect(page.templates.map((t) => t.name)).toEqual(['Organisation Owner', 'Permission Admins']);
		expect(page.projectTemplates.map((t) => t.name)).toEqual(['Project Owner']);
		const row = page.rows.find((r) => r.id === 'organisation.permissions.can_manage_organisation_permissions');
		expect(row?.templates).toEqual([
			{ templateId: page.templates[0]!.id, templateName: 'Organisation Owner', value: true },
			{ templateId, templateName: 'Permission Admins', value: true }
		]);
		expect(page.projectPermissions.length).toBeGreaterThan(0);
		const memberRow = page.organisationUsers.find((u) => u.email === member.email)!;
		expect(memberRow).toMatchObject({ currentTemplateId: null, organisationName: expect.any(String) });

		expect((await owner.permissions.assignOrganisationUser(organisationId, memberRow.id, templateId!)).ok).toBe(true);
		expect((await member.permissions.organisationPage(organisationId)).ok).toBe(true);
		expect((await owner.permissions.assignOrganisationUser(organisationId, memberRow.id, null)).ok).toBe(true);
		expect(await member.permissions.organisationPage(organisationId)).toMatchObject({ ok: false, status: 403 });

		// In the project: a template of the project's own, assigned on the project page.
		await addToProject(member.email, projectId, organisationId);
		expect(await member.permissions.projectPage(organisationId, projectId)).toMatchObject(refused);
		const managers = data(
			await owner.permissions.create(
				'project',
				draft('Project Managers', ['project.permissions.can_manage_project_permissions']),
				organisationId,
				projectId
			)
		).templateId!;
		const projectRow = data(await owner.permissions.projectPage(organisationId, projectId)).projectUsers.find((u) => u.email === member.email)!;
		expect((await owner.permissions.assignProjectUser(projectRow.id, managers)).ok).toBe(true);
		const now = data(await member.permissions.projectPage(organisationId, projectId));
		expect(now.projectUsers.find((u) => u.email === member.email)?.currentTemplateName).toBe('Project Managers');

		// The editor's calls: the template's settings, an edit that replaces them, a rename, and
		// deletion, which leaves the member in the project without a template.
		const settings = data(await member.permissions.templatePermissions(managers)).templatePermissions;
		expect(settings.filter((p) => p.value).map((p) => p.permissionId)).toEqual(['project.permissions.can_manage_project_permissions']);
		const edited = draft('Project Managers', ['project.permissions.can_manage_project_permissions', 'project.mail.can_view_mail']);
		expect((await member.permissions.update(managers, edited)).ok).toBe(true);
		const after = data(await member.permissions.templatePermissions(managers)).templatePermissions;
		expect(after.filter((p) => p.value).map((p) => p.permissionId)).toEqual([
			'project.mail.can_view_mail',
			'project.permissions.can_manage_project_permissions'
		]);
		expect((await member.permissions.rename(managers, 'Managers')).ok).toBe(true);
		expect((await owner.permissions.remove(managers)).ok).toBe(true);
		expect(await member.permissions.projectPage(organisationId, projectId)).toMatchObject({ ok: false, status: 403 });
		expect((await member.shell.projectLayout(organisationId, projectId)).ok).toBe(true);
	});

	it('keeps the owner template unchangeable', async () => {
		const owner = await signedIn('perm-keeper');
		const { organisationId } = await hostWithProject(owner, 'Keeper');
		const page = data(await owner.permissions.organisationPage(organisationId));
		const ownerTemplate = page.templates[0]!;
		expect(ownerTemplate.name).toBe('Organisation Owner');
		const unchangeable = { ok: false, status: 403, error: 'The owner template cannot be changed' };
		expect(await owner.permissions.update(ownerTemplate.id, draft('Mine', []))).toMatchObject(unchangeable);
		expect(await owner.permissions.rename(ownerTemplate.id, 'Mine')).toMatchObject(unchangeable);
		expect(await owner.permissions.remove(ownerTemplate.id)).toMatchObject(unchangeable);
	});
});

describe('distribution groups', () => {
	it('add and remove project members and keep the count', async () => {
		const owner = await signedIn('group-owner');
		const member = await signedIn('group-member');
		const { organisationId, projectId } = await hostWithProject(owner, 'Groups');
		await joinApproved(owner, member, organisationId);
		await addToProject(member.email, projectId, organisationId);

		const empty = data(await owner.groups.page(organisationId, projectId));
		expect(empty).toMatchObject({ groups: [], projectId, organisationId });
		const people = empty.usersByOrg.flatMap((o) => o.users.map((u) => u.organisationUserId));
		expect(people).toHaveLength(2);

		const { group } = data(await owner.groups.create('  Structural ', '', projectId, organisationId));
		expect(group).toMatchObject({ name: 'Structural', description: null, memberCount: 0, members: [] });
		const added = data(await owner.groups.addMembers(group.id, people)).addedMembers;
		expect(added).toHaveLength(2);
		expect(data(await owner.groups.page(organisationId, projectId)).groups[0]?.memberCount).toBe(2);

		expect((await owner.groups.removeMember(group.id, added[0]!.id)).ok).toBe(true);
		expect(data(await owner.groups.members(group.id)).members).toEqual([added[1]]);
		expect(data(await owner.groups.page(organisationId, projectId)).groups[0]?.memberCount).toBe(1);

		// Someone outside the project is refused, and nothing is added.
		expect(await owner.groups.addMembers(group.id, ['not-a-member'])).toMatchObject({
			ok: false,
			status: 400,
			error: 'Only members of the project can be added to a group'
		});
		expect(data(await owner.groups.members(group.id)).members).toHaveLength(1);
		// The member has no template in the project, so no directory module.
		expect(await member.groups.members(group.id)).toMatchObject(refused);
		expect((await owner.groups.remove(group.id)).ok).toBe(true);
		expect(data(await owner.groups.page(organisationId, projectId)).groups).toEqual([]);
	});
});

describe('applications to join', () => {
	it('are approved or rejected once, and the badge counts the pending ones', async () => {
		const owner = await signedIn('app-owner');
		const asker = await signedIn('app-asker');
		const { organisationId } = await hostWithProject(owner, 'Apps');
		const badge = async () => data(await owner.shell.organisationLayout(organisationId)).pendingApplicationsCount;

		data(await asker.org.join(organisationId, ''));
		expect(await badge()).toBe(1);
		const page = data(await owner.applications.page(organisationId));
		expect(page.organisation).toEqual({ id: organisationId, name: expect.any(String) });
		expect(page.permissionTemplates).toEqual([expect.objectContaining({ name: 'Organisation Owner', permissionCount: expect.any(Number) })]);
		const [application] = page.applications;
		expect(application).toMatchObject({ status: 'pending', userEmail: asker.email, message: null, dateReviewed: null });

		expect(await owner.applications.reject(organisationId, application!.id, 'Not now')).toMatchObject({
			ok: true,
			data: { message: 'Application rejected' }
		});
		expect(await badge()).toBe(0);
		expect(await owner.applications.reject(organisationId, application!.id, '')).toMatchObject({
			ok: false,
			status: 409,
			error: 'Only pending applications can be reviewed'
		});
		const mine = data(await asker.org.applications());
		expect(mine.applications[0]).toMatchObject({ status: 'rejected', adminResponse: 'Not now' });
		expect((await asker.shell.organisationLayout(organisationId)).ok).toBe(false);

		// Asked again and approved with a template: a member from the next request on.
		const ownerTemplate = page.permissionTemplates[0]!.id;
		await joinApproved(owner, asker, organisationId, ownerTemplate);
		expect((await asker.permissions.organisationPage(organisationId)).ok).toBe(true);
	});
});

describe('every answer is JSON', () => {
	it('including refusals, unknown records and malformed bodies', async () => {
		const owner = await signedIn('json-owner');
		const { organisationId, projectId } = await hostWithProject(owner, 'Json');
		const cases: Array<[string, string, unknown, string | undefined, number]> = [
			['GET', '/api/permissions/organisation', undefined, undefined, 401],
			['GET', '/api/permissions/project', undefined, owner.cookie, 200],
			['GET', '/api/permissions/template/unknown/permissions', undefined, owner.cookie, 404],
			['PUT', '/api/permissions/template/unknown', { name: 'X', permissions: [] }, owner.cookie, 404],
			['POST', '/api/permissions/template/organisation', { organisationId, name: '' }, owner.cookie, 400],
			['POST', '/api/permissions/template/organisation', { organisationId, name: 'X', permissions: 'all' }, owner.cookie, 400],
			['PUT', '/api/permissions/project/user-template', { userId: 'nobody', templateId: null }, owner.cookie, 404],
			['POST', '/api/directory/distribution-groups', { name: '', projectId, organisationId }, owner.cookie, 400],
			['DELETE', '/api/directory/distribution-groups/unknown', undefined, owner.cookie, 404],
			['POST', `/api/organisations/${organisationId}/user-applications/approve`, { applicationId: 'nope' }, owner.cookie, 404]
		];
		for (const [method, path, body, cookie, status] of cases) {
			const answer = await call(svc.url, method, path, body, cookie);
			expect([method, path, answer.status]).toEqual([method, path, status]);
			expect(answer.headers.get('content-type')).toBe('application/json');
			expect(typeof answer.body).toBe('object');
			expect(answer.body.success).toBe(status === 200);
			if (status !== 200) expect(answer.body.error).toEqual(expect.any(String));
		}
		const malformed = await fetch(`${svc.url}/api/permissions/template/organisation`, {
			method: 'POST',
			headers: { 'content-type': 'application/json', cookie: owner.cookie },
			body: '{"name":'
		});
		expect(malformed.status).toBe(400);
		expect(await malformed.json()).toMatchObject({ success: false, error: expect.any(String) });
	});
});
