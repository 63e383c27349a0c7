/** Typed calls of the directory: people of organisations and projects, adding them, and invitations. */
import { z } from 'zod';
import { text, list } from '$lib/api/schemas';
import { call, commandAnswer, endpoint, type Transport } from '$lib/api/core';
import { serviceFetch } from '$lib/platform/service';

const personOrganisation = z.object({
	id: z.string().nullish(),
	name: z.string().nullish(),
	discipline: text,
	logoUrl: text
});

/** A person as a member of an organisation or a project. */
export const directoryPerson = z.object({
	id: z.string(),
	organisationUserId: z.string().nullish(),
	firstName: text,
	lastName: text,
	email: text,
	jobTitle: text,
	phoneNumber: text,
	dateOfBirth: text,
	avatarStorageKey: text,
	avatarUrl: text,
	organisation: personOrganisation.nullish(),
	organisationUserStatus: text,
	permissionTemplateName: text,
	projectPermissionTemplateId: text,
	organisationPermissionTemplateId: text,
	dateCreated: text
});
export type DirectoryPerson = z.infer<typeof directoryPerson>;

const templateChoice = z.object({ id: z.string(), name: z.string(), description: text }).loose();
export type TemplateChoice = z.infer<typeof templateChoice>;

export const lookupResult = z.object({
	exists: z.boolean().default(false),
	alreadyInOrganisation: z.boolean().default(false),
	alreadyInProject: z.boolean().default(false),
	user: z.object({ id: z.string().nullish(), firstName: text, lastName: text, jobTitle: text }).nullish(),
	organisationMemberships: list(z.object({ organisationId: z.string() }))
});
export type LookupResult = z.infer<typeof lookupResult>;

const organisationCandidate = z.object({
	id: z.string(),
	firstName: text,
	lastName: text,
	email: text,
	avatarUrl: text,
	organisation: z.object({ name: text }).nullish(),
	organisationMemberships: list(z.object({ name: z.string() })),
	dateCreated: text
});
export type OrganisationCandidate = z.infer<typeof organisationCandidate>;

const projectCandidate = z.object({
	uniqueId: z.string(),
	organisationUserId: z.string(),
	fullName: text,
	firstName: text,
	lastName: text,
	email: text,
	jobTitle: text,
	organisation: text,
	dateJoined: text,
	avatarUrl: text,
	inProject: z.boolean().default(false),
	projectPermissionTemplateId: text
});
export type ProjectCandidate = z.infer<typeof projectCandidate>;

const projectOrganisationChoice = z.object({ id: z.string(), name: z.string(), requiresApproval: z.boolean().default(false) });
export type ProjectOrganisationChoice = z.infer<typeof projectOrganisationChoice>;

const organisationMember = z.object({
	id: z.string().nullish(),
	firstName: text,
	lastName: text,
	name: text,
	email: text,
	avatarUrl: text
});
export type OrganisationMember = z.infer<typeof organisationMember>;

export const projectOrganisation = z.object({
	id: z.string(),
	name: z.string(),
	description: text,
	discipline: text,
	logoUrl: text,
	memberCount: z.number().default(0),
	members: list(organisationMember),
	dateCreated: text,
	accountingLink: z.object({ provider: z.string(), externalName: text }).nullish()
});
export type ProjectOrganisation = z.infer<typeof projectOrganisation>;

const templatePermission = z.object({
	permissionId: z.string().nullish(),
	value: z.boolean().default(false),
	permission: z.object({ category: text, name: z.string(), description: text }).nullish()
});
export type TemplatePermission = z.infer<typeof templatePermission>;

/** Answers of the add calls: "success", "info" or anything else for a failure. */
const addAnswer = z.object({ type: z.string().nullish(), message: text });
const inviteAnswer = z.object({ info: z.boolean().nullish(), message: text });

export const invitation = z.object({ email: z.string(), firstName: text, lastName: text, organisationName: text });
export type Invitation = z.infer<typeof invitation>;

export const directoryEndpoints = {
	organisationDirectory: endpoint(
		'GET',
		'/api/organisation/{organisationId}/directory',
		z.object({
			directory: z.object({ users: list(directoryPerson), organisationPermissionTemplates: list(templateChoice) })
		}),
		'Failed to load directory'
	),
	removeFromOrganisation: endpoint('DELETE', '/api/directory/organisations/{organisationId}/users/{id}', commandAnswer, 'Failed to remove user'),
	lookup: endpoint('GET', '/api/directory/lookup-user', lookupResult, 'Failed to look up user'),
	addOrCreate: endpoint(
		'POST',
		'/api/directory/organisations/{organisationId}/users/add-or-create',
		inviteAnswer,
		'Failed to add user to organisation'
	),
	organisationCandidates: endpoint(
		'GET',
		'/api/organisation/{organisationId}/directory/add',
		z.object({ data: list(organisationCandidate) }),
		'Failed to load users'
	),
	addToOrganisation: endpoint('POST', '/api/directory/organisations/{organisationId}/users/add', addAnswer, 'Failed to add user to organisation'),
	projectPeople: endpoint(
		'GET',
		'/api/project/{organisationId}/{projectId}/directory/people',
		z.object({
			directory: z.object({
				users: list(directoryPerson),
				projectPermissionTemplates: list(templateChoice),
				organisations: list(projectOrganisationChoice)
			})
		}),
		'Failed to load directory'
	),
	removeFromProject: endpoint('DELETE', '/api/directory/{projectId}/users/{id}', commandAnswer, 'Failed to remove user'),
	createAndAdd: endpoint('POST', '/api/directory/{projectId}/users/create-and-add', inviteAnswer, 'Failed to add user to project'),
	createWithDirector: endpoint(
		'POST',
		'/api/directory/organisations/create-with-director',
		z.object({ organisationId: z.string(), message: text }),
		'Failed to create organisation'
	),
	projectCandidates: endpoint(
		'GET',
		'/api/project/{organisationId}/{projectId}/directory/people/add',
		z.object({ data: list(projectCandidate), templates: list(templateChoice) }),
		'Failed to load users'
	),
	addToProject: endpoint('POST', '/api/directory/{projectId}/users/add', addAnswer, 'Failed to add user(s) to project'),
	projectOrganisations: endpoint(
		'GET',
		'/api/project/{organisationId}/{projectId}/directory/organisations',
		z.object({ organisations: list(projectOrganisation) }),
		'Failed to load organisations'
	),
	templatePermissions: endpoint(
		'GET',
		'/api/permissions/template/{templateId}/permissions',
		z.object({ templatePermissions: list(templatePermission) }),
		'Failed to load permissions'
	),
	invitation: endpoint('GET', '/api/auth/invitation', invitation, 'Invitation not found or expired'),
	acceptInvitation: endpoint(
		'POST',
		'/api/auth/invitation/accept',
		commandAnswer.extend({ redirectTo: z.string().optional() }),
		'Failed to create your account'
	)
};

export interface PersonDetails {
	email: string;
	firstName: string;
	lastName: string;
	jobTitle: string;
}

export interface OrganisationWithDirector {
	organisationName: string;
	organisationDescription: string;
	businessNumber: string;
	discipline: string;
	directorEmail: string;
	directorFirstName: string;
	directorLastName: string;
	directorJobTitle: string;
	projectId: string;
	projectPermissionTemplateId: string;
}

/**
 * The invite calls answer "nothing to do" (the person is already there) as `success: false` with
 * `info: true` and a message to show. That is an answer, not a failure: it reaches the caller as one.
 */
export function infoIsAnswer(send: Transport): Transport {
	return async (path, init) => {
		const response = await send(path, init);
		if (!response.ok) return response;
		let body: unknown;
		try {
			body = JSON.parse(await response.clone().text());
		} catch {
			return response;
		}
		if (typeof body !== 'object' || body === null || Array.isArray(body)) return response;
		const fields = body as Record<string, unknown>;
		if (fields.success !== false || fields.info !== true) return response;
		return new Response(JSON.stringify({ ...fields, success: true }), { status: response.status, headers: response.headers });
	};
}

/** The calls over a given transport; pages use `directoryApi`, tests bring their own. */
export function directoryCalls(send?: Transport) {
	const e = directoryEndpoints;
	const invite = infoIsAnswer(send ?? serviceFetch);
	return {
		organisationDirectory: (organisationId: string) => call(e.organisationDirectory, { params: { organisationId }, send }),
		removeFromOrganisation: (organisationId: string, id: string) => call(e.removeFromOrganisation, { params: { organisationId, id }, send }),
		lookup: (query: { email: string; organisationId: string; projectId?: string }) => call(e.lookup, { query, send }),
		addOrCreate: (organisationId: string, person: PersonDetails & { permissionTemplateId: string | null }) =>
			call(e.addOrCreate, { params: { organisationId }, body: person, send: invite }),
		organisationCandidates: (organisationId: string) => call(e.organisationCandidates, { params: { organisationId }, send }),
		addToOrganisation: (organisationId: string, who: { userId: string } | { userIds: string[] }) =>
			call(e.addToOrganisation, { params: { organisationId }, body: who, send }),
		projectPeople: (organisationId: string, projectId: string) => call(e.projectPeople, { params: { organisationId, projectId }, send }),
		removeFromProject: (projectId: string, id: string) => call(e.removeFromProject, { params: { projectId, id }, send }),
		createAndAdd: (projectId: string, person: PersonDetails & { organisationId: string; projectPermissionTemplateId: string }) =>
			call(e.createAndAdd, { params: { projectId }, body: person, send: invite }),
		createWithDirector: (body: OrganisationWithDirector) => call(e.createWithDirector, { body, send }),
		projectCandidates: (organisationId: string, projectId: string) => call(e.projectCandidates, { params: { organisationId, projectId }, send }),
		addToProject: (projectId: string, userOrgUserIds: string[], projectPermissionTemplateId: string) =>
			call(e.addToProject, { params: { projectId }, body: { userOrgUserIds, projectPermissionTemplateId }, send }),
		projectOrganisations: (organisationId: string, projectId: string) =>
			call(e.projectOrganisations, { params: { organisationId, projectId }, send }),
		templatePermissions: (templateId: string) => call(e.templatePermissions, { params: { templateId }, send }),
		invitation: (token: string) => call(e.invitation, { query: { token }, send }),
		acceptInvitation: (form: { token: string; password: string; firstName: string; lastName: string }) =>
			call(e.acceptInvitation, { body: form, send })
	};
}

export const directoryApi = directoryCalls();
export type DirectoryApi = ReturnType<typeof directoryCalls>;
