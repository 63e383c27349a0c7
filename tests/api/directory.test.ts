/**
 * The directory over real HTTP: inviting a new person into a project, the welcome mail, taking
 * up the invitation, and the rights that guard adding and removing people.
 */
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Agent } from '../support/agent';
import { serviceBinary, startService, type RunningService } from '../support/service';
import { GOOD_PASSWORD, call, freshEmail, get, lastCode, lastMailTo, post, sessionCookie } from './auth-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

interface Person {
	email: string;
	cookie: string;
	userId: string;
}

/** A new, verified and signed-in account. */
async function signedIn(tag: string): Promise<Person> {
	const agent = new Agent(svc.url);
	const email = freshEmail(tag);
	expect((await agent.auth.signup({ email, password: GOOD_PASSWORD })).ok).toBe(true);
	expect(await agent.auth.verifyEmail(email, await lastCode(svc.dataDir, email))).toMatchObject({ ok: true });
	const layout = await get(svc.url, '/api/layout', agent.cookie);
	return { email, cookie: agent.cookie, userId: layout.body.id };
}

/** A host organisation with one project, owned by a new account. */
async function hostWithProject(tag: string) {
	const owner = await signedIn(tag);
	const org = await post(svc.url, '/api/organisations', { name: `${tag} Builders ${Date.now()}`, accountType: 'host' }, owner.cookie);
	expect(org.status).toBe(200);
	const organisationId: string = org.body.data.id;
	const project = await post(svc.url, '/api/add-project', { name: 'Riverside', organisationId }, owner.cookie);
	expect(project.status).toBe(200);
	const projectId: string = project.body.projectId;
	const people = await get(svc.url, `/api/project/${organisationId}/${projectId}/directory/people`, owner.cookie);
	expect(people.status).toBe(200);
	const ownerTemplate: string = people.body.directory.projectPermissionTemplates[0].id;
	return { owner, organisationId, projectId, ownerTemplate };
}

describe('directory', () => {
	it('invites a new person into a project, who signs up through the mailed link and sees the project', async () => {
		const { owner, organisationId, projectId, ownerTemplate } = await hostWithProject('invite');
		const email = freshEmail('newcomer');

		const before = await get(
			svc.url,
			`/api/directory/lookup-user?email=${encodeURIComponent(email)}&organisationId=${organisationId}&projectId=${projectId}`,
			owner.cookie
		);
		expect(before.body).toMatchObject({ success: true, exists: false, alreadyInOrganisation: false, alreadyInProject: false, user: null });

		const added = await post(
			svc.url,
			`/api/directory/${projectId}/users/create-and-add`,
			{ email, firstName: 'Nora', lastName: 'New', jobTitle: 'Site Engineer', organisationId, projectPermissionTemplateId: ownerTemplate },
			owner.cookie
		);
		expect(added.status).toBe(200);
		expect(added.body).toMatchObject({ success: true, info: false });

		const mail = await lastMailTo(svc.dataDir, email);
		expect(mail.subject).toBe('You have been invited to Brenso');
		const token = /\/auth\?invite=([0-9a-f]{64})/.exec(mail.text)?.[1];
		expect(token).toBeTruthy();

		const invitation = await get(svc.url, `/api/auth/invitation?token=${token}`);
		expect(invitation.status).toBe(200);
		expect(invitation.body).toMatchObject({ email, firstName: 'Nora', lastName: 'New' });

		const accepted = await post(svc.url, '/api/auth/invitation/accept', { token, password: GOOD_PASSWORD, firstName: 'Nora', lastName: 'New' });
		expect(accepted.status).toBe(200);
		expect(accepted.body).toMatchObject({ success: true, redirectTo: `/${organisationId}/${projectId}` });
		const cookie = sessionCookie(accepted);
		expect(cookie).toBeTruthy();

		const layout = await get(svc.url, '/api/layout', cookie);
		expect(layout.body.header.projects.map((p: { projectId: string }) => p.projectId)).toEqual([projectId]);
		expect((await get(svc.url, `/api/project/${organisationId}/${projectId}/layout`, cookie)).status).toBe(200);

		// The link is spent, and the address now signs in with its password.
		expect(await get(svc.url, `/api/auth/invitation?token=${token}`)).toMatchObject({
			status: 404,
			body: { error: 'Invitation not found or expired' }
		});
		expect((await post(svc.url, '/api/auth/login', { email, password: GOOD_PASSWORD })).status).toBe(200);

		const after = await get(
			svc.url,
			`/api/directory/lookup-user?email=${encodeURIComponent(email)}&organisationId=${organisationId}&projectId=${projectId}`,
			owner.cookie
		);
		expect(after.body).toMatchObject({ exists: true, alreadyInOrganisation: true, alreadyInProject: true, user: { firstName: 'Nora' } });
	});

	it('refuses adding and removing to members without those permissions, and removes people with them', async () => {
		const { owner, organisationId, projectId, ownerTemplate } = await hostWithProject('rights');
		const plain = await signedIn('plain');
		const existing = await signedIn('existing');

		// Existing accounts are added at once and told by mail.
		const intoOrg = await post(svc.url, `/api/directory/organisations/${organisationId}/users/add-or-create`, { email: plain.email }, owner.cookie);
		expect(intoOrg.body).toMatchObject({ success: true, info: false });
		expect((await lastMailTo(svc.dataDir, plain.email)).subject).toBe('You have been added on Brenso');
		const intoProject = await post(
			svc.url,
			`/api/directory/${projectId}/users/create-and-add`,
			{ email: existing.email, firstName: 'Ed', organisationId, projectPermissionTemplateId: ownerTemplate },
			owner.cookie
		);
		expect(intoProject.body).toMatchObject({ success: true });

		// Pat is put into the project without any template: membership alone opens no directory call.
		execFileSync(
			serviceBinary(),
			['admin', 'add-project-member', '--email', plain.email, '--project', projectId, '--organisation', organisationId, '--data-dir', svc.dataDir],
			{ env: process.env }
		);
		expect((await get(svc.url, `/api/project/${organisationId}/${projectId}/layout`, plain.cookie)).status).toBe(200);
		const people = `/api/project/${organisationId}/${projectId}/directory/people`;
		expect((await get(svc.url, people, plain.cookie)).status).toBe(403);
		const refusedAdd = await post(
			svc.url,
			`/api/directory/${projectId}/users/create-and-add`,
			{ email: freshEmail('x'), firstName: 'X', organisationId, projectPermissionTemplateId: ownerTemplate },
			plain.cookie
		);
		expect(refusedAdd).toMatchObject({ status: 403, body: { success: false } });
		expect((await get(svc.url, `/api/organisation/${organisationId}/directory`, plain.cookie)).status).toBe(403);

		const orgPeople = (await get(svc.url, `/api/organisation/${organisationId}/directory`, owner.cookie)).body.directory.users;
		const ownerRow = orgPeople.find((u: { email: string }) => u.email === owner.email);
		const patRow = orgPeople.find((u: { email: string }) => u.email === plain.email);
		expect(patRow).toMatchObject({ organisationUserStatus: 'member', organisation: { id: organisationId }, permissionTemplateName: null });
		const edRow = (await get(svc.url, people, owner.cookie)).body.directory.users.find((u: { email: string }) => u.email === existing.email);
		expect(edRow).toMatchObject({ permissionTemplateName: 'Project Owner', projectPermissionTemplateId: ownerTemplate });

		expect((await call(svc.url, 'DELETE', `/api/directory/${projectId}/users/${edRow.id}`, undefined, plain.cookie)).status).toBe(403);
		expect(
			(await call(svc.url, 'DELETE', `/api/directory/organisations/${organisationId}/users/${ownerRow.id}`, undefined, plain.cookie)).status
		).toBe(403);

		// The last administrator stays, with a message that says why.
		const last = await call(svc.url, 'DELETE', `/api/directory/organisations/${organisationId}/users/${ownerRow.id}`, undefined, owner.cookie);
		expect(last).toMatchObject({ status: 400, body: { message: "The organisation's last administrator cannot be removed" } });

		// Removal from the project by the row menu's organisationUserId, and from the organisation.
		const fromProject = await call(svc.url, 'DELETE', `/api/directory/${projectId}/users/${edRow.organisationUserId}`, undefined, owner.cookie);
		expect(fromProject.body).toMatchObject({ success: true, message: expect.stringContaining('removed from project') });
		expect((await get(svc.url, `/api/project/${organisationId}/${projectId}/layout`, existing.cookie)).status).toBe(404);
		const fromOrg = await call(svc.url, 'DELETE', `/api/directory/organisations/${organisationId}/users/${patRow.id}`, undefined, owner.cookie);
		expect(fromOrg.body).toMatchObject({ success: true, message: expect.stringContaining('removed from organisation') });
		// Pat's place in the project came through the organisation, so it ended too.
		expect((await get(svc.url, `/api/project/${organisationId}/${projectId}/layout`, plain.cookie)).status).toBe(404);
	});

	it('lists the project organisations with their members', async () => {
		const { owner, organisationId, projectId, ownerTemplate } = await hostWithProject('orgs');
		const made = await post(
			svc.url,
			'/api/directory/organisations/create-with-director',
			{
				organisationName: `Sub Trades ${Date.now()}`,
				organisationDescription: 'Plumbing',
				businessNumber: '',
				discipline: 'Plumbing',
				directorEmail: freshEmail('director'),
				directorFirstName: 'Dee',
				directorLastName: 'Rector',
				directorJobTitle: 'Director',
				projectId,
				projectPermissionTemplateId: ownerTemplate
			},
			owner.cookie
		);
		expect(made.status).toBe(200);
		const rows = await get(svc.url, `/api/project/${organisationId}/${projectId}/directory/organisations`, owner.cookie);
		expect(rows.status).toBe(200);
		const sub = rows.body.organisations.find((o: { id: string }) => o.id === made.body.organisationId);
		expect(sub).toMatchObject({ memberCount: 1, discipline: 'Plumbing', members: [{ firstName: 'Dee', name: 'Dee Rector' }] });
		expect(sub.accountingLink).toBeUndefined();
		expect(rows.body.organisations).toHaveLength(2);
	});
});
