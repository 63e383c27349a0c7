/**
 * The directory over real HTTP through the client's own calls: inviting a new person into a
 * project, the welcome mail, taking up the invitation, and the rights that guard adding and
 * removing people.
 */
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { directoryCalls } from '$lib/directory/api';
import { Agent } from '../support/agent';
import { serviceBinary, startService, type RunningService } from '../support/service';
import { GOOD_PASSWORD, freshEmail, lastCode, lastMailTo } from './auth-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

/** An agent with the directory's calls over its own session. */
class Person extends Agent {
	readonly directory = directoryCalls(this.send);
	constructor(
		base: string,
		readonly email: string
	) {
		super(base);
	}
}

/** A new, verified and signed-in account. */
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

/** A host organisation with one project, owned by a new account, and the project owner template. */
async function hostWithProject(tag: string) {
	const owner = await signedIn(tag);
	const created = await owner.org.create({ name: `${tag} Builders ${Date.now()}`, description: '', businessNumber: '', accountType: 'host' });
	const organisationId = data(created).data.id;
	const { projectId } = data(await owner.project.create('Riverside', organisationId));
	const people = data(await owner.directory.projectPeople(organisationId, projectId));
	const ownerTemplate = people.directory.projectPermissionTemplates[0]!.id;
	return { owner, organisationId, projectId, ownerTemplate };
}

const details = (email: string, firstName: string) => ({ email, firstName, lastName: '', jobTitle: '' });

describe('directory', () => {
	it('invites a new person into a project, who signs up through the mailed link and sees the project', async () => {
		const { owner, organisationId, projectId, ownerTemplate } = await hostWithProject('invite');
		const email = freshEmail('newcomer');

		expect(await owner.directory.lookup({ email, organisationId, projectId })).toEqual({
			ok: true,
			data: { exists: false, alreadyInOrganisation: false, alreadyInProject: false, user: null, organisationMemberships: [] }
		});

		const added = await owner.directory.createAndAdd(projectId, {
			email,
			firstName: 'Nora',
			lastName: 'New',
			jobTitle: 'Site Engineer',
			organisationId,
			projectPermissionTemplateId: ownerTemplate
		});
		expect(added).toMatchObject({ ok: true, data: { info: false } });

		const mail = await lastMailTo(svc.dataDir, email);
		expect(mail.subject).toBe('You have been invited to Brenso');
		const token = /\/auth\?invite=([0-9a-f]{64})/.exec(mail.text)?.[1] ?? '';
		expect(token).toHaveLength(64);

		const newcomer = new Person(svc.url, email);
		expect(await newcomer.directory.invitation(token)).toMatchObject({ ok: true, data: { email, firstName: 'Nora', lastName: 'New' } });
		const accepted = await newcomer.directory.acceptInvitation({ token, password: GOOD_PASSWORD, firstName: 'Nora', lastName: 'New' });
		expect(accepted).toMatchObject({ ok: true, data: { redirectTo: `/${organisationId}/${projectId}` } });
		expect(newcomer.cookie).toMatch(/^brenso_session=/);

		const layout = data(await newcomer.shell.layout());
		expect(layout.header.projects?.map((p) => p.projectId)).toEqual([projectId]);
		expect((await newcomer.shell.projectLayout(organisationId, projectId)).ok).toBe(true);

		// The link is spent, and the address now signs in with its password.
		expect(await newcomer.directory.invitation(token)).toMatchObject({ ok: false, status: 404, error: 'Invitation not found or expired' });
		expect((await new Agent(svc.url).auth.login({ email, password: GOOD_PASSWORD })).ok).toBe(true);

		expect(await owner.directory.lookup({ email, organisationId, projectId })).toMatchObject({
			ok: true,
			data: { exists: true, alreadyInOrganisation: true, alreadyInProject: true, user: { firstName: 'Nora' } }
		});
	});

	it('refuses adding and removing to members without those permissions, and removes people with them', async () => {
		const { owner, organisationId, projectId, ownerTemplate } = await hostWithProject('rights');
		const pat = await signedIn('pat');
		const ed = await signedIn('ed');

		// Existing accounts are added at once and told by mail.
		expect(await owner.directory.addOrCreate(organisationId, { ...details(pat.email, 'Pat'), permissionTemplateId: null })).toMatchObject({
			ok: true,
			data: { info: false }
		});
		expect((await lastMailTo(svc.dataDir, pat.email)).subject).toBe('You have been added on Brenso');
		expect(
			await owner.directory.createAndAdd(projectId, { ...details(ed.email, 'Ed'), organisationId, projectPermissionTemplateId: ownerTemplate })
		).toMatchObject({ ok: true });

		// Pat is put into the project without any template: membership alone opens no directory call.
		execFileSync(
			serviceBinary(),
			['admin', 'add-project-member', '--email', pat.email, '--project', projectId, '--organisation', organisationId, '--data-dir', svc.dataDir],
			{ env: process.env }
		);
		expect((await pat.shell.projectLayout(organisationId, projectId)).ok).toBe(true);
		expect(await pat.directory.projectPeople(organisationId, projectId)).toMatchObject({ ok: false, status: 403 });
		expect(
			await pat.directory.createAndAdd(projectId, { ...details(freshEmail('x'), 'X'), organisationId, projectPermissionTemplateId: ownerTemplate })
		).toMatchObject({ ok: false, status: 403 });
		expect(await pat.directory.organisationDirectory(organisationId)).toMatchObject({ ok: false, status: 403 });

		const orgPeople = data(await owner.directory.organisationDirectory(organisationId)).directory.users;
		const ownerRow = orgPeople.find((u) => u.email === owner.email)!;
		const patRow = orgPeople.find((u) => u.email === pat.email)!;
		expect(patRow).toMatchObject({ organisationUserStatus: 'member', organisation: { id: organisationId }, permissionTemplateName: null });
		const edRow = data(await owner.directory.projectPeople(organisationId, projectId)).directory.users.find((u) => u.email === ed.email)!;
		expect(edRow).toMatchObject({ permissionTemplateName: 'Project Owner', projectPermissionTemplateId: ownerTemplate });

		expect(await pat.directory.removeFromProject(projectId, edRow.id)).toMatchObject({ ok: false, status: 403 });
		expect(await pat.directory.removeFromOrganisation(organisationId, ownerRow.id)).toMatchObject({ ok: false, status: 403 });

		// The last administrator stays, with a message that says why.
		expect(await owner.directory.removeFromOrganisation(organisationId, ownerRow.id)).toMatchObject({
			ok: false,
			status: 400,
			error: "The organisation's last administrator cannot be removed"
		});
		expect(owner.last?.body).toMatchObject({ message: "The organisation's last administrator cannot be removed" });

		// Removal from the project by the row menu's organisationUserId, and from the organisation.
		expect(await owner.directory.removeFromProject(projectId, edRow.organisationUserId!)).toMatchObject({
			ok: true,
			data: { message: expect.stringContaining('removed from project') }
		});
		expect(await ed.shell.projectLayout(organisationId, projectId)).toMatchObject({ ok: false });
		expect(await owner.directory.removeFromOrganisation(organisationId, patRow.id)).toMatchObject({
			ok: true,
			data: { message: expect.stringContaining('removed from organisation') }
		});
		// Pat's place in the project came through the organisation, so it ended too.
		expect(await pat.shell.projectLayout(organisationId, projectId)).toMatchObject({ ok: false, status: 404 });
	});

	it('creates a subcontractor with its administrator and lists the project organisations with their members', async () => {
		const { owner, organisationId, projectId, ownerTemplate } = await hostWithProject('orgs');
		const made = await owner.directory.createWithDirector({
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
		});
		const subId = data(made).organisationId;

		const rows = data(await owner.directory.projectOrganisations(organisationId, projectId)).organisations;
		expect(rows).toHaveLength(2);
		const sub = rows.find((o) => o.id === subId);
		expect(sub).toMatchObject({ memberCount: 1, discipline: 'Plumbing', members: [{ firstName: 'Dee', name: 'Dee Rector' }] });
		expect(sub?.accountingLink).toBeUndefined();

		// Someone added for the subcontractor waits for its approval but is in the project now.
		const choices = data(await owner.directory.projectPeople(organisationId, projectId)).directory.organisations;
		expect(choices.find((o) => o.id === subId)).toMatchObject({ requiresApproval: true });
		expect(choices.find((o) => o.id === organisationId)).toMatchObject({ requiresApproval: false });
		const worker = freshEmail('worker');
		expect(
			await owner.directory.createAndAdd(projectId, { ...details(worker, 'Wes'), organisationId: subId, projectPermissionTemplateId: ownerTemplate })
		).toMatchObject({ ok: true, data: { message: expect.stringContaining('awaits the organisation') } });
		const people = data(await owner.directory.projectPeople(organisationId, projectId)).directory.users;
		expect(people.find((u) => u.email === worker)).toMatchObject({ organisationUserStatus: 'pending', organisation: { id: subId } });
	});
});
