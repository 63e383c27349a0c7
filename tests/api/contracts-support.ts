/**
 * What the contracts and claims API tests share: JSON requests through an agent's session, and a
 * signed-in owner of a host organisation with a project and a subcontractor organisation in it.
 */
import { expect } from 'vitest';
import { directoryCalls } from '$lib/directory/api';
import { Agent } from '../support/agent';
import type { RunningService } from '../support/service';
import { GOOD_PASSWORD, freshEmail, lastCode, lastMailTo } from './auth-support';

export type Json = Record<string, unknown>;

/** Sends a JSON request through the agent's session; answers the status and the parsed body (or its text). */
export async function request(agent: Agent, method: string, path: string, body?: unknown): Promise<{ status: number; body: Json }> {
	const init = body === undefined ? { method } : { method, body: JSON.stringify(body) };
	const response = await agent.send(path, init);
	const text = await response.text();
	try {
		return { status: response.status, body: JSON.parse(text) as Json };
	} catch {
		return { status: response.status, body: { text } };
	}
}

export function list(value: unknown): Json[] {
	expect(Array.isArray(value)).toBe(true);
	return value as Json[];
}

/** Names for the two organisations, so each test's records read as its own. */
export interface Cast {
	label: string;
	host: string;
	project: string;
	sub: { name: string; discipline: string; firstName: string; lastName: string };
}

/** A signed-in owner of a host organisation with a project and a subcontractor in it. */
export async function projectWithSubcontractor(svc: RunningService, cast: Cast) {
	const owner = new Agent(svc.url);
	const email = freshEmail(cast.label);
	expect((await owner.auth.signup({ email, password: GOOD_PASSWORD })).ok).toBe(true);
	expect(await owner.auth.verifyEmail(email, await lastCode(svc.dataDir, email))).toMatchObject({ ok: true });
	const created = await owner.org.create({ name: `${cast.host} ${Date.now()}`, description: '', businessNumber: '', accountType: 'host' });
	if (!created.ok) throw new Error(created.error);
	const organisationId = created.data.data.id;
	const project = await owner.project.create(cast.project, organisationId);
	if (!project.ok) throw new Error(project.error);
	const projectId = project.data.projectId;
	const directory = directoryCalls(owner.send);
	const directorEmail = freshEmail(cast.label + '-sub');
	const people = await directory.projectPeople(organisationId, projectId);
	if (!people.ok) throw new Error(people.error);
	const made = await directory.createWithDirector({
		organisationName: `${cast.sub.name} ${Date.now()}`,
		organisationDescription: cast.sub.discipline,
		businessNumber: '',
		discipline: cast.sub.discipline,
		directorEmail,
		directorFirstName: cast.sub.firstName,
		directorLastName: cast.sub.lastName,
		directorJobTitle: 'Director',
		projectId,
		projectPermissionTemplateId: people.data.directory.projectPermissionTemplates[0]!.id
	});
	if (!made.ok) throw new Error(made.error);
	return { owner, organisationId, projectId, subId: made.data.organisationId, directorEmail };
}

/** The subcontractor's director, signed in through the invitation mailed when the organisation was made. */
export async function signedInDirector(svc: RunningService, email: string, firstName = 'Dee'): Promise<Agent> {
	const mail = await lastMailTo(svc.dataDir, email);
	const token = /\/auth\?invite=([0-9a-f]{64})/.exec(mail.text)?.[1] ?? '';
	expect(token).toHaveLength(64);
	const director = new Agent(svc.url);
	const accepted = await directoryCalls(director.send).acceptInvitation({ token, password: GOOD_PASSWORD, firstName, lastName: 'Director' });
	expect(accepted.ok).toBe(true);
	return director;
}
