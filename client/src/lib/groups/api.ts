/** Typed calls of the project's distribution groups. */
import { z } from 'zod';
import { text, list } from '$lib/api/schemas';
import { call, commandAnswer, endpoint, type Transport } from '$lib/api/core';
import { serviceFetch } from '$lib/platform/service';

const groupUser = z.object({
	id: z.string(),
	firstName: text,
	lastName: text,
	email: text,
	avatarUrl: text,
	avatarStorageKey: text
});

const groupMember = z.object({ id: z.string(), organisationUserId: z.string(), user: groupUser });
export type GroupMember = z.infer<typeof groupMember>;

const distributionGroup = z.object({
	id: z.string(),
	name: z.string(),
	description: text,
	memberCount: z.number().int().nonnegative().nullish(),
	dateCreated: text,
	members: list(groupMember)
});
export type DistributionGroup = z.infer<typeof distributionGroup>;

const orgUser = z.object({
	organisationUserId: z.string(),
	firstName: text,
	lastName: text,
	email: text,
	avatarUrl: text,
	avatarStorageKey: text
});
export type OrganisationUser = z.infer<typeof orgUser>;

const usersOfOrganisation = z.object({ name: text, users: list(orgUser) });
export type UsersOfOrganisation = z.infer<typeof usersOfOrganisation>;

const groupsPage = z.object({
	groups: list(distributionGroup),
	usersByOrg: list(usersOfOrganisation),
	projectId: text,
	organisationId: text
});
export type GroupsPage = z.infer<typeof groupsPage>;

export const groupEndpoints = {
	page: endpoint('GET', '/api/project/{organisationId}/{projectId}/directory/distribution-groups', groupsPage, 'Failed to load distribution groups'),
	create: endpoint('POST', '/api/directory/distribution-groups', commandAnswer.extend({ group: distributionGroup }), 'Failed to create group'),
	update: endpoint('PUT', '/api/directory/distribution-groups/{id}', commandAnswer.extend({ group: distributionGroup }), 'Failed to update group'),
	remove: endpoint('DELETE', '/api/directory/distribution-groups/{id}', commandAnswer, 'Failed to delete group'),
	members: endpoint('GET', '/api/directory/distribution-groups/{id}/members', z.object({ members: list(groupMember) }), 'Failed to load members'),
	addMembers: endpoint(
		'POST',
		'/api/directory/distribution-groups/{id}/members',
		commandAnswer.extend({ addedMembers: list(groupMember) }),
		'Failed to add members'
	),
	removeMember: endpoint('DELETE', '/api/directory/distribution-groups/{id}/members', commandAnswer, 'Failed to remove member')
};

export function groupCalls(send: Transport = serviceFetch) {
	const e = groupEndpoints;
	return {
		page: (organisationId: string, projectId: string) => call(e.page, { params: { organisationId, projectId }, send }),
		/** The name is sent trimmed; an empty description is left out. */
		create: (name: string, description: string, projectId: string, organisationId: string) =>
			call(e.create, { body: { name: name.trim(), description: description.trim() || undefined, projectId, organisationId }, send }),
		update: (id: string, name: string, description: string) =>
			call(e.update, { params: { id }, body: { name: name.trim(), description: description.trim() }, send }),
		remove: (id: string) => call(e.remove, { params: { id }, send }),
		members: (id: string) => call(e.members, { params: { id }, send }),
		addMembers: (id: string, organisationUserIds: string[]) => call(e.addMembers, { params: { id }, body: { organisationUserIds }, send }),
		removeMember: (id: string, memberId: string) => call(e.removeMember, { params: { id }, body: { memberIds: [memberId] }, send })
	};
}

export const groupsApi = groupCalls();
