/** Typed calls of the organisation and project settings pages. */
import { z } from 'zod';
import { call, commandAnswer, endpoint, type Transport } from '$lib/api/core';

const text = z.string().nullish();

const organisationInfo = z.object({
	name: z.string().default(''),
	description: text,
	businessNumber: text,
	discipline: text
});
export type OrganisationInfo = z.infer<typeof organisationInfo>;

const officeAddress = z.object({
	name: text,
	streetAddress1: text,
	streetAddress2: text,
	city: text,
	state: text,
	postalCode: text,
	country: text
});
export type OfficeAddressForm = z.infer<typeof officeAddress>;

const organisationSettings = z.object({
	organisationId: z.string(),
	infoFormDefaults: organisationInfo,
	addressFormDefaults: officeAddress.default({}),
	hasExistingAddress: z.boolean().default(false),
	organisationLogoUrl: text,
	organisationPhotoUrl: text,
	organisationMailPrefix: text,
	/** How long a deleted organisation can still be restored by an administrator of the installation. */
	deletionRetentionDays: z.number().nullish(),
	mapboxAccessToken: text,
	mapboxApiUrl: text
});
export type OrganisationSettings = z.infer<typeof organisationSettings>;

const person = z.object({
	id: z.string(),
	organisationUserId: z.string(),
	firstName: z.string().default(''),
	lastName: z.string().default(''),
	name: z.string(),
	email: z.string(),
	avatarUrl: text,
	isAdmin: z.boolean().optional(),
	/** Project administrators only: true for the host organisation's administrators. */
	isOrganisationAdmin: z.boolean().optional()
});
export type SettingsPerson = z.infer<typeof person>;

const projectInfo = z.object({
	name: z.string().default(''),
	description: text,
	projectCode: text,
	projectValue: text,
	projectCurrency: text,
	projectStartDate: text,
	projectEndDate: text,
	projectManager: text
});
export type ProjectInfo = z.infer<typeof projectInfo>;

const projectAddress = z.object({
	streetAddress1: text,
	streetAddress2: text,
	city: text,
	state: text,
	postalCode: text,
	country: text,
	projectTimeZone: text,
	projectLatitude: text,
	projectLongitude: text
});
export type ProjectAddress = z.infer<typeof projectAddress>;

const projectSettings = z.object({
	projectId: z.string(),
	infoForm: projectInfo,
	addressForm: projectAddress.default({}),
	hasExistingAddress: z.boolean().default(false),
	projectLogoUrl: text,
	projectPhotoUrl: text,
	deletionRetentionDays: z.number().nullish(),
	mapboxAccessToken: text,
	mapboxApiUrl: text
});
export type ProjectSettings = z.infer<typeof projectSettings>;

const projectPerson = person.extend({ organisationUserId: z.string().nullish() });
export type ProjectPerson = z.infer<typeof projectPerson>;

export const settingsEndpoints = {
	organisation: endpoint('GET', '/api/organisation/{organisationId}/settings', organisationSettings, 'Failed to load organisation settings'),
	saveOrganisationInfo: endpoint(
		'POST',
		'/api/organisations/{organisationId}/settings/info',
		commandAnswer,
		'Failed to update organisation information'
	),
	saveOffice: endpoint('POST', '/api/organisations/{organisationId}/settings/address', commandAnswer, 'Failed to update organisation office'),
	saveMailPrefix: endpoint(
		'PUT',
		'/api/organisations/{organisationId}/mail-prefix',
		commandAnswer.extend({ mailPrefix: text }),
		'Failed to update mail prefix'
	),
	uploadOrganisationImage: endpoint('POST', '/api/organisations/image', commandAnswer.extend({ imageUrl: z.string() }), 'Failed to upload image'),
	deleteOrganisationImage: endpoint('DELETE', '/api/organisations/image', commandAnswer, 'Failed to delete image'),
	organisationAdmins: endpoint(
		'GET',
		'/api/organisations/admins',
		z.object({ admins: z.array(person).default([]) }),
		'Failed to load organisation admins'
	),
	/** The organisation's members: id is the account, organisationUserId the membership. */
	organisationUsers: endpoint(
		'GET',
		'/api/organisations/users',
		z.array(z.object({ id: z.string(), organisationUserId: z.string(), firstName: text, lastName: text, email: z.string() })),
		'Failed to load organisation users'
	),
	addOrganisationAdmin: endpoint('POST', '/api/organisations/admins', commandAnswer, 'Failed to add admin'),
	removeOrganisationAdmin: endpoint('DELETE', '/api/organisations/admins', commandAnswer, 'Failed to remove admin'),
	deleteOrganisation: endpoint('DELETE', '/api/organisations/delete', commandAnswer.extend({ redirectTo: text }), 'Failed to delete organisation'),

	project: endpoint('GET', '/api/project/{organisationId}/{projectId}/settings', projectSettings, 'Failed to load project settings'),
	saveProjectInfo: endpoint('POST', '/api/projects/{projectId}/settings/info', commandAnswer, 'Failed to update project information'),
	saveProjectAddress: endpoint('POST', '/api/projects/{projectId}/settings/address', commandAnswer, 'Failed to update project address'),
	uploadProjectImage: endpoint('POST', '/api/projects/image', commandAnswer.extend({ imageUrl: z.string() }), 'Failed to upload image'),
	deleteProjectImage: endpoint('DELETE', '/api/projects/image', commandAnswer, 'Failed to delete image'),
	projectAdmins: endpoint(
		'GET',
		'/api/projects/admins',
		z.object({ organisationAdmins: z.array(projectPerson).default([]), admins: z.array(projectPerson).default([]) }),
		'Failed to load administrators'
	),
	projectAdminCandidates: endpoint(
		'GET',
		'/api/projects/admins/candidates',
		z.object({ users: z.array(person).default([]) }),
		'Failed to load organisation users'
	),
	addProjectAdmin: endpoint('POST', '/api/projects/admins', commandAnswer, 'Failed to add admin'),
	removeProjectAdmin: endpoint('DELETE', '/api/projects/admins', commandAnswer, 'Failed to remove admin'),
	deleteProject: endpoint('DELETE', '/api/projects/delete', commandAnswer.extend({ redirectTo: text }), 'Failed to delete project'),
	projectMembers: endpoint('GET', '/api/directory/{projectId}/users', z.object({ users: z.array(projectPerson).default([]) }), 'Failed to load users')
};

function fileForm(file: File): FormData {
	const form = new FormData();
	form.append('file', file);
	return form;
}

export type ImageKind = 'logo' | 'photo';

export function settingsCalls(send?: Transport) {
	const e = settingsEndpoints;
	return {
		organisation: (organisationId: string) => call(e.organisation, { params: { organisationId }, send }),
		saveOrganisationInfo: (organisationId: string, info: { name: string; description: string; businessNumber: string; discipline: string }) =>
			call(e.saveOrganisationInfo, { params: { organisationId }, body: info, send }),
		saveOffice: (organisationId: string, address: Record<string, string>) => call(e.saveOffice, { params: { organisationId }, body: address, send }),
		/** An empty prefix is sent as null, which clears it. */
		saveMailPrefix: (organisationId: string, prefix: string) =>
			call(e.saveMailPrefix, { params: { organisationId }, body: { mailPrefix: prefix.trim() ? prefix.trim().toUpperCase() : null }, send }),
		uploadOrganisationImage: (organisationId: string, kind: ImageKind, file: File) =>
			call(e.uploadOrganisationImage, { query: { organisationId, type: kind }, body: fileForm(file), send }),
		deleteOrganisationImage: (organisationId: string, kind: ImageKind) =>
			call(e.deleteOrganisationImage, { query: { organisationId, type: kind }, send }),
		organisationAdmins: (organisationId: string) => call(e.organisationAdmins, { query: { organisationId }, send }),
		organisationUsers: (organisationId: string) => call(e.organisationUsers, { query: { organisationId }, send }),
		addOrganisationAdmin: (organisationId: string, organisationUserId: string) =>
			call(e.addOrganisationAdmin, { body: { organisationId, organisationUserId }, send }),
		removeOrganisationAdmin: (organisationId: string, adminId: string) =>
			call(e.removeOrganisationAdmin, { query: { organisationId, adminId }, send }),
		/** `confirmName` is the name as typed; the service checks it against the saved one as well. */
		deleteOrganisation: (organisationId: string, confirmName: string) => call(e.deleteOrganisation, { body: { organisationId, confirmName }, send }),

		project: (organisationId: string, projectId: string) => call(e.project, { params: { organisationId, projectId }, send }),
		saveProjectInfo: (projectId: string, info: Record<string, string>) => call(e.saveProjectInfo, { params: { projectId }, body: info, send }),
		saveProjectAddress: (projectId: string, address: Record<string, string>) =>
			call(e.saveProjectAddress, { params: { projectId }, body: address, send }),
		uploadProjectImage: (projectId: string, kind: ImageKind, file: File) =>
			call(e.uploadProjectImage, { query: { projectId, type: kind }, body: fileForm(file), send }),
		deleteProjectImage: (projectId: string, kind: ImageKind) => call(e.deleteProjectImage, { query: { projectId, type: kind }, send }),
		projectAdmins: (projectId: string) => call(e.projectAdmins, { query: { projectId }, send }),
		projectAdminCandidates: (projectId: string) => call(e.projectAdminCandidates, { query: { projectId }, send }),
		addProjectAdmin: (projectId: string, organisationUserId: string) => call(e.addProjectAdmin, { body: { projectId, organisationUserId }, send }),
		removeProjectAdmin: (projectId: string, adminId: string) => call(e.removeProjectAdmin, { query: { projectId, adminId }, send }),
		deleteProject: (projectId: string, confirmName: string) => call(e.deleteProject, { body: { projectId, confirmName }, send }),
		projectMembers: (projectId: string) => call(e.projectMembers, { params: { projectId }, send })
	};
}

export const settingsApi = settingsCalls();
