/** Typed calls for organisations, join applications, projects and onboarding. */
import { z } from 'zod';
import { call, commandAnswer, endpoint, type Transport } from '$lib/api/core';

const organisationFound = z.object({
	id: z.string(),
	name: z.string(),
	description: z.string().nullish(),
	businessNumber: z.string().nullish(),
	address: z.object({ city: z.string().nullish(), state: z.string().nullish(), country: z.string().nullish() }).nullish(),
	userIsMember: z.boolean().optional()
});
export type OrganisationSearchResult = z.infer<typeof organisationFound>;

const joinApplication = z.object({
	id: z.string(),
	organisationName: z.string(),
	status: z.string(),
	message: z.string().nullish(),
	adminResponse: z.string().nullish(),
	dateCreated: z.string().nullish(),
	dateReviewed: z.string().nullish()
});
export type JoinApplication = z.infer<typeof joinApplication>;

const onboardingUser = z.object({
	firstName: z.string().nullish(),
	lastName: z.string().nullish(),
	jobTitle: z.string().nullish(),
	phoneNumber: z.string().nullish(),
	avatarUrl: z.string().nullish(),
	organisationId: z.string().nullish()
});
export type OnboardingUser = z.infer<typeof onboardingUser>;

export interface OfficeAddress {
	name?: string;
	streetAddress1?: string;
	streetAddress2?: string;
	city?: string;
	state?: string;
	postalCode?: string;
	country?: string;
}

export type ImageKind = 'logo' | 'photo';

/** What a set-up step made: the names of the sets it created; none until a module registers its own. */
const setNames = z.array(z.string()).default([]);

export const orgEndpoints = {
	search: endpoint(
		'GET',
		'/api/organisations/search',
		z.object({ organisations: z.array(organisationFound).default([]) }),
		'Failed to search for organisations'
	),
	create: endpoint('POST', '/api/organisations', commandAnswer.extend({ data: z.object({ id: z.string() }) }), 'Failed to create organisation'),
	patch: endpoint('PATCH', '/api/organisations/{organisationId}', commandAnswer, 'Failed to save details'),
	saveOfficeAddress: endpoint('POST', '/api/organisations/{organisationId}/settings/address', commandAnswer, 'Failed to save office'),
	toolDefaults: endpoint('POST', '/api/tool-defaults', commandAnswer.extend({ created: setNames }), 'Failed to create defaults'),
	settings: endpoint(
		'GET',
		'/api/organisation/{organisationId}/settings',
		z.object({ mapboxAccessToken: z.string().nullish(), mapboxApiUrl: z.string().nullish() }),
		'Failed to load organisation settings'
	),
	uploadImage: endpoint('POST', '/api/organisations/image', commandAnswer.extend({ imageUrl: z.string() }), 'Failed to upload logo'),
	deleteImage: endpoint('DELETE', '/api/organisations/image', commandAnswer, 'Failed to remove logo'),
	join: endpoint('POST', '/api/organisations/join', commandAnswer, 'Failed to submit join request'),
	applications: endpoint(
		'GET',
		'/api/user/applications',
		z.object({ applications: z.array(joinApplication).default([]) }),
		'Failed to load applications'
	),
	revokeApplication: endpoint('POST', '/api/user/applications/revoke', commandAnswer, 'Failed to revoke application')
};

export const projectEndpoints = {
	addProjectData: endpoint('GET', '/api/add-project/data', z.object({ organisationId: z.string().nullish() }), 'Failed to load project data'),
	create: endpoint(
		'POST',
		'/api/add-project',
		commandAnswer.extend({ projectId: z.string(), organisationId: z.string() }),
		'Failed to create project'
	),
	patchSettings: endpoint('PATCH', '/api/{organisationId}/{projectId}/settings', commandAnswer, 'Failed to save details'),
	activateTemplates: endpoint(
		'POST',
		'/api/projects/{projectId}/activate-templates',
		commandAnswer.extend({ activated: setNames }),
		'Failed to activate templates'
	)
};

export const onboardingEndpoints = {
	layout: endpoint(
		'GET',
		'/api/onboarding/layout',
		z.object({ redirectTo: z.string().nullish(), user: onboardingUser.default({}), organisationName: z.string().nullish() }),
		'Failed to load onboarding'
	),
	saveProfile: endpoint('POST', '/api/onboarding/profile', commandAnswer, 'Failed to save profile'),
	uploadAvatar: endpoint(
		'POST',
		'/api/settings/account/profile/avatar',
		commandAnswer.extend({ avatarUrl: z.string() }),
		'Failed to upload profile photo'
	),
	deleteAvatar: endpoint('DELETE', '/api/settings/account/profile/avatar', commandAnswer, 'Failed to remove profile photo')
};

function fileForm(file: File): FormData {
	const form = new FormData();
	form.append('file', file);
	return form;
}

export function orgCalls(send?: Transport) {
	const e = orgEndpoints;
	return {
		search: (query: { name?: string; businessNumber?: string; country?: string; includeUserOrgs?: 'true' }) => call(e.search, { query, send }),
		create: (body: {
			name: string;
			description: string;
			businessNumber: string;
			accountType: 'host' | 'guest';
			discipline?: string;
			mailPrefix?: string;
		}) => call(e.create, { body, send }),
		patch: (organisationId: string, fields: { discipline?: string; mailPrefix?: string }) =>
			call(e.patch, { params: { organisationId }, body: fields, send }),
		saveOfficeAddress: (organisationId: string, address: OfficeAddress) =>
			call(e.saveOfficeAddress, { params: { organisationId }, body: address, send }),
		toolDefaults: (organisationId: string) => call(e.toolDefaults, { body: { organisationId }, send }),
		/** The organisation settings load; the address search reads its geocoding settings from it. */
		settings: (organisationId: string) => call(e.settings, { params: { organisationId }, send }),
		uploadImage: (organisationId: string, kind: ImageKind, file: File) =>
			call(e.uploadImage, { query: { organisationId, type: kind }, body: fileForm(file), send }),
		deleteImage: (organisationId: string, kind: ImageKind) => call(e.deleteImage, { query: { organisationId, type: kind }, send }),
		join: (organisationId: string, message: string) => {
			const trimmed = message.trim();
			return call(e.join, { body: trimmed ? { organisationId, message: trimmed } : { organisationId }, send });
		},
		applications: () => call(e.applications, { send }),
		revokeApplication: (applicationId: string) => call(e.revokeApplication, { body: { applicationId }, send })
	};
}

export function projectCalls(send?: Transport) {
	const e = projectEndpoints;
	return {
		addProjectData: () => call(e.addProjectData, { send }),
		create: (name: string, organisationId: string) => call(e.create, { body: { name: name.trim(), organisationId }, send }),
		patchSettings: (organisationId: string, projectId: string, fields: Record<string, string>) =>
			call(e.patchSettings, { params: { organisationId, projectId }, body: fields, send }),
		activateTemplates: (projectId: string, organisationId: string) =>
			call(e.activateTemplates, { params: { projectId }, body: { organisationId }, send })
	};
}

export function onboardingCalls(send?: Transport) {
	const e = onboardingEndpoints;
	return {
		layout: () => call(e.layout, { send }),
		saveProfile: (fields: { firstName: string; lastName: string; jobTitle?: string; phoneNumber?: string; complete: boolean }) =>
			call(e.saveProfile, { body: fields, send }),
		uploadAvatar: (file: File) => call(e.uploadAvatar, { body: fileForm(file), send }),
		deleteAvatar: () => call(e.deleteAvatar, { send })
	};
}

export const orgApi = orgCalls();
export const projectApi = projectCalls();
export const onboardingApi = onboardingCalls();
