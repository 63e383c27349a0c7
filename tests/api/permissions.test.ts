/**
 * Permission templates and their assignment, distribution groups and the review of applications to
 * join, over real HTTP: an assignment changes what the very next request may do, and every answer,
 * failures included, is JSON.
 */
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { serviceBinary, startService, type RunningService } from '../support/service';
import { call, freshEmail, get, post, signUpVerified, type Answer } from './auth-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

const put = (path: string, body: unknown, cookie: string) => call(svc.url, 'PUT', path, body, cookie);
const patch = (path: string, body: unknown, cookie: string) => call(svc.url, 'PATCH', path, body, cookie);
const del = (path: string, cookie: string, body?: unknown) => call(svc.url, 'DELETE', path, body, cookie);

interface Person {
	email: string;
	cookie: string;
}

async function person(tag: string): Promise<Person> {
	const email = freshEmail(tag);
	return { email, cookie: await signUpVerified(svc.url, svc.dataDir, email) };
}

function expectOk(answer: Answer): any {
	expect(answer.status, JSON.stringify(answer.body)).toBe(200);
	expect(answer.body.success).toBe(true);
	return answer.body;
}

let organisations = 0;

/** The owner's host organisation with one project. */
async function hostWithProject(owner: Person): Promise<{ organisationId: string; projectId: string }> {
	const org = expectOk(
		await post(svc.url, '/api/organisations', { name: `Host ${++organisations} ${Date.now().toString(36)}`, accountType: 'host' }, owner.cookie)
	);
	const organisationId: string = org.data.id;
	const project = expectOk(await post(svc.url, '/api/add-project', { name: 'Harbour Tower', organisationId }, owner.cookie));
	return { organisationId, projectId: project.projectId };
}

/** The person asks to join; the owner approves, optionally with a template. */
async function joinApproved(owner: Person, member: Person, organisationId: string, permissionTemplateId?: string): Promise<void> {
	expectOk(await post(svc.url, '/api/organisations/join', { organisationId, message: 'Please add me' }, member.cookie));
	const list = expectOk(await get(svc.url, `/api/organisation/${organisationId}/user-applications`, owner.cookie));
	const application = list.applications.find((a: any) => a.userEmail === member.email && a.status === 'pending');
	expect(application).toMatchObject({ message: 'Please add me', initiatedByUserId: null });
	expectOk(
		await post(
			svc.url,
			`/api/organisations/${organisationId}/user-applications/approve`,
			{ applicationId: application.id, ...(permissionTemplateId ? { permissionTemplateId } : {}) },
			owner.cookie
		)
	);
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

const refused = { success: false, error: "You don't have permission to do this" };

describe('permission templates and assignments', () => {
	it('takes effect on the next request, in the organisation and in a project', async () => {
		const owner = await person('perm-owner');
		const member = await person('perm-member');
		const { organisationId, projectId } = await hostWithProject(owner);
		await joinApproved(owner, member, organisationId);

		const orgPage = `/api/organisation/${organisationId}/permissions`;
		const projectPage = `/api/project/${organisationId}/${projectId}/permissions`;
		// A member without the permissions module is refused, in JSON.
		expect(await get(svc.url, orgPage, member.cookie)).toMatchObject({ status: 403, body: refused });

		const adminTemplate = {
			name: 'Permission Admins',
			description: '',
			icon: 'Key',
			organisationId,
			projectId: null,
			scope: 'organisation',
			permissions: [{ id: 'organisation.permissions.can_manage_organisation_permissions', value: true }]
		};
		expect(await post(svc.url, '/api/permissions/template/organisation', adminTemplate, member.cookie)).toMatchObject({
			status: 403,
			body: refused
		});
		const created = expectOk(await post(svc.url, '/api/permissions/template/organisation', adminTemplate, owner.cookie));
		const page = expectOk(await get(svc.url, orgPage, owner.cookie));
		expect(page.templates.map((t: any) => t.name)).toEqual(['Organisation Owner', 'Permission Admins']);
		expect(page.projectTemplates.map((t: any) => t.name)).toEqual(['Project Owner']);
		const row = page.rows.find((r: any) => r.id === 'organisation.permissions.can_manage_organisation_permissions');
		expect(row.templates).toEqual([
			{ templateId: page.templates[0].id, templateName: 'Organisation Owner', value: true },
			{ templateId: created.templateId, templateName: 'Permission Admins', value: true }
		]);
		expect(page.projectPermissions.length).toBeGreaterThan(0);
		const memberRow = page.organisationUsers.find((u: any) => u.email === member.email);
		expect(memberRow).toMatchObject({ currentTemplateId: null, organisationName: expect.any(String) });

		const assign = (templateId: string | null) =>
			put('/api/permissions/organisation/user-template', { organisationUserId: memberRow.id, templateId, organisationId }, owner.cookie);
		expectOk(await assign(created.templateId));
		expectOk(await get(svc.url, orgPage, member.cookie));
		expectOk(await assign(null));
		expect((await get(svc.url, orgPage, member.cookie)).status).toBe(403);

		// In the project: a project template of the project's own, assigned through the project page.
		await addToProject(member.email, projectId, organisationId);
		expect(await get(svc.url, projectPage, member.cookie)).toMatchObject({ status: 403, body: refused });
		const managers = expectOk(
			await post(
				svc.url,
				'/api/permissions/template/project',
				{
					name: 'Project Managers',
					organisationId,
					projectId,
					scope: 'project',
					permissions: [{ id: 'project.permissions.can_manage_project_permissions', value: true }]
				},
				owner.cookie
			)
		);
		const projectUsers = expectOk(await get(svc.url, projectPage, owner.cookie)).projectUsers;
		const projectRow = projectUsers.find((u: any) => u.email === member.email);
		expectOk(await put('/api/permissions/project/user-template', { userId: projectRow.id, templateId: managers.templateId }, owner.cookie));
		const now = expectOk(await get(svc.url, projectPage, member.cookie));
		expect(now.projectUsers.find((u: any) => u.email === member.email).currentTemplateName).toBe('Project Managers');

		// The template editor's calls: its settings, a rename, and deletion, which unassigns the member.
		const settings = expectOk(await get(svc.url, `/api/permissions/template/${managers.templateId}/permissions`, member.cookie));
		expect(settings.templatePermissions.filter((p: any) => p.value).map((p: any) => p.permissionId)).toEqual([
			'project.permissions.can_manage_project_permissions'
		]);
		expectOk(await patch(`/api/permissions/template/${managers.templateId}`, { name: 'Managers' }, member.cookie));
		expectOk(await del(`/api/permissions/template/${managers.templateId}`, owner.cookie));
		expect((await get(svc.url, projectPage, member.cookie)).status).toBe(403);
		expectOk(await get(svc.url, `/api/project/${organisationId}/${projectId}/layout`, member.cookie));
	});

	it('keeps the owner template unchangeable', async () => {
		const owner = await person('perm-keeper');
		const { organisationId } = await hostWithProject(owner);
		const page = expectOk(await get(svc.url, `/api/organisation/${organisationId}/permissions`, owner.cookie));
		const ownerTemplate = page.templates.find((t: any) => t.isOwner);
		for (const answer of [
			await put(`/api/permissions/template/${ownerTemplate.id}`, { name: 'Mine', permissions: [] }, owner.cookie),
			await patch(`/api/permissions/template/${ownerTemplate.id}`, { name: 'Mine' }, owner.cookie),
			await del(`/api/permissions/template/${ownerTemplate.id}`, owner.cookie)
		])
			expect(answer).toMatchObject({ status: 403, body: { success: false, error: 'The owner template cannot be changed' } });
	});
});

describe('distribution groups', () => {
	it('adds and removes project members and keeps the count', async () => {
		const owner = await person('group-owner');
		const member = await person('group-member');
		const { organisationId, projectId } = await hostWithProject(owner);
		await joinApproved(owner, member, organisationId);
		await addToProject(member.email, projectId, organisationId);

		const listPath = `/api/project/${organisationId}/${projectId}/directory/distribution-groups`;
		const empty = expectOk(await get(svc.url, listPath, owner.cookie));
		expect(empty).toMatchObject({ groups: [], projectId, organisationId });
		const people = empty.usersByOrg.flatMap((o: any) => o.users.map((u: any) => u.organisationUserId));
		expect(people).toHaveLength(2);

		const created = expectOk(
			await post(svc.url, '/api/directory/distribution-groups', { name: 'Structural', projectId, organisationId }, owner.cookie)
		);
		expect(created.group).toMatchObject({ name: 'Structural', description: null, memberCount: 0, members: [] });
		const membersPath = `/api/directory/distribution-groups/${created.group.id}/members`;
		const added = expectOk(await post(svc.url, membersPath, { organisationUserIds: people }, owner.cookie));
		expect(added.addedMembers).toHaveLength(2);
		expect(expectOk(await get(svc.url, listPath, owner.cookie)).groups[0].memberCount).toBe(2);

		expectOk(await del(membersPath, owner.cookie, { memberIds: [added.addedMembers[0].id] }));
		const after = expectOk(await get(svc.url, membersPath, owner.cookie));
		expect(after.members).toEqual([added.addedMembers[1]]);
		expect(expectOk(await get(svc.url, listPath, owner.cookie)).groups[0].memberCount).toBe(1);

		// Someone outside the project is refused, and nothing is added.
		expect(await post(svc.url, membersPath, { organisationUserIds: ['not-a-member'] }, owner.cookie)).toMatchObject({
			status: 400,
			body: { success: false, error: 'Only members of the project can be added to a group' }
		});
		// The member has no template in the project, so no directory module.
		expect((await get(svc.url, membersPath, member.cookie)).status).toBe(403);
	});
});

describe('applications to join', () => {
	it('are approved or rejected once, and the badge counts the pending ones', async () => {
		const owner = await person('app-owner');
		const asker = await person('app-asker');
		const { organisationId } = await hostWithProject(owner);
		const badge = async () => expectOk(await get(svc.url, `/api/organisation/${organisationId}/layout`, owner.cookie)).pendingApplicationsCount;

		expectOk(await post(svc.url, '/api/organisations/join', { organisationId }, asker.cookie));
		expect(await badge()).toBe(1);
		const list = expectOk(await get(svc.url, `/api/organisation/${organisationId}/user-applications`, owner.cookie));
		expect(list.organisation).toEqual({ id: organisationId, name: expect.any(String) });
		expect(list.permissionTemplates).toEqual([expect.objectContaining({ name: 'Organisation Owner', permissionCount: expect.any(Number) })]);
		const [application] = list.applications;
		expect(application).toMatchObject({ status: 'pending', userEmail: asker.email, message: null, dateReviewed: null });

		const reject = `/api/organisations/${organisationId}/user-applications/reject`;
		expect(await post(svc.url, reject, { applicationId: application.id, adminResponse: 'Not now' }, owner.cookie)).toMatchObject({
			status: 200,
			body: { success: true, message: 'Application rejected' }
		});
		expect(await badge()).toBe(0);
		expect(await post(svc.url, reject, { applicationId: application.id }, owner.cookie)).toMatchObject({
			status: 409,
			body: { success: false, error: 'Only pending applications can be reviewed' }
		});
		const mine = expectOk(await get(svc.url, '/api/user/applications', asker.cookie));
		expect(mine.applications[0]).toMatchObject({ status: 'rejected', adminResponse: 'Not now' });
		expect((await get(svc.url, `/api/organisation/${organisationId}/layout`, asker.cookie)).status).toBe(404);

		// Asked again and approved: a member from the next request on.
		await joinApproved(owner, asker, organisationId);
		expectOk(await get(svc.url, `/api/organisation/${organisationId}/layout`, asker.cookie));
	});
});

describe('every answer is JSON', () => {
	it('including refusals, unknown records and malformed bodies', async () => {
		const owner = await person('json-owner');
		const { organisationId, projectId } = await hostWithProject(owner);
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
