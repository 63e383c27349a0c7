/** Typed calls of the organisation administrators' review of applications to join. */
import { z } from 'zod';
import { text, list } from '$lib/api/schemas';
import { call, commandAnswer, endpoint, type Transport } from '$lib/api/core';
import { serviceFetch } from '$lib/platform/service';

const application = z.object({
	id: z.string(),
	status: z.string(),
	userFirstName: text,
	userLastName: text,
	userEmail: text,
	message: text,
	dateCreated: text,
	dateReviewed: text,
	initiatedByUserId: text,
	initiatorFirstName: text,
	initiatorLastName: text,
	projectName: text
});
export type ReviewedApplication = z.infer<typeof application>;

const template = z.object({ id: z.string(), name: z.string(), description: text, permissionCount: z.number().nullish() });
export type ApplicationTemplate = z.infer<typeof template>;

const applicationsPage = z.object({
	organisation: z.object({ id: z.string(), name: z.string() }).nullish(),
	applications: list(application),
	permissionTemplates: list(template)
});
export type ApplicationsPage = z.infer<typeof applicationsPage>;

export const applicationEndpoints = {
	page: endpoint('GET', '/api/organisation/{organisationId}/user-applications', applicationsPage, 'Failed to load applications'),
	approve: endpoint('POST', '/api/organisations/{organisationId}/user-applications/approve', commandAnswer, 'Failed to approve application'),
	reject: endpoint('POST', '/api/organisations/{organisationId}/user-applications/reject', commandAnswer, 'Failed to reject application')
};

const given = (value: string | null | undefined) => (value?.trim() ? value.trim() : undefined);

export function applicationCalls(send: Transport = serviceFetch) {
	const e = applicationEndpoints;
	return {
		page: (organisationId: string) => call(e.page, { params: { organisationId }, send }),
		/** The template and the response are left out when empty. */
		approve: (organisationId: string, applicationId: string, permissionTemplateId: string | null, adminResponse: string) =>
			call(e.approve, {
				params: { organisationId },
				body: { applicationId, permissionTemplateId: given(permissionTemplateId), adminResponse: given(adminResponse) },
				send
			}),
		reject: (organisationId: string, applicationId: string, adminResponse: string) =>
			call(e.reject, { params: { organisationId }, body: { applicationId, adminResponse: given(adminResponse) }, send })
	};
}

export const applicationsApi = applicationCalls();
