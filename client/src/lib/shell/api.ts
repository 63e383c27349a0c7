/** The shell's own service calls: the layouts, the header lists, the active organisation and help. */
import { z } from 'zod';
import { call, commandAnswer, endpoint, type Transport } from '$lib/api/core';

const headerOrganisation = z.looseObject({ id: z.string(), name: z.string(), logo: z.string().nullish() });
const headerProject = z.looseObject({
	projectId: z.string(),
	organisationId: z.string(),
	organisationName: z.string(),
	name: z.string(),
	logo: z.string().nullish()
});
const headerLists = z.object({
	organisations: z.array(headerOrganisation),
	projects: z.array(headerProject),
	organisationsTotal: z.number().optional(),
	projectsTotal: z.number().optional()
});

const userOrganisation = z.object({
	organisationId: z.string(),
	organisation: z.object({
		id: z.string().optional(),
		name: z.string(),
		avatarUrl: z.string().nullish(),
		logoUrl: z.string().nullish()
	})
});
export type UserOrganisation = z.infer<typeof userOrganisation>;

const rootLayout = z.object({
	id: z.string().optional(),
	user: z.looseObject({ id: z.string() }).nullish(),
	header: headerLists.partial().extend({
		userActiveOrganisation: z
			.object({
				id: z.string(),
				name: z.string(),
				logo: z.string().nullish(),
				accountType: z.string().optional(),
				canCreateProjects: z.boolean().optional()
			})
			.nullish()
	})
});

/** The organisation and project layouts: the shell takes the fields it knows from them. */
const contextLayout = z.record(z.string(), z.unknown());

export type HelpPath = '/api/support' | '/api/feedback' | '/api/referandearn';

export const shellEndpoints = {
	layout: endpoint('GET', '/api/layout', rootLayout, 'Failed to load the layout'),
	organisationLayout: endpoint('GET', '/api/organisation/{organisationId}/layout', contextLayout, 'Failed to load the organisation'),
	projectLayout: endpoint('GET', '/api/project/{organisationId}/{projectId}/layout', contextLayout, 'Failed to load the project'),
	headerData: endpoint('GET', '/api/projects/info/header-data', headerLists.partial(), 'Failed to load projects'),
	/** Organisations and projects beyond the bounded header lists, by name. */
	search: endpoint('GET', '/api/shell/search', headerLists, 'Failed to search organisations and projects'),
	userOrganisations: endpoint(
		'GET',
		'/api/organisations/user',
		// An older service answered with the bare list.
		z.preprocess(
			(body) => (Array.isArray(body) ? { organisations: body } : body),
			z.object({ organisations: z.array(userOrganisation), hasMore: z.boolean().optional() })
		),
		'Failed to load organisations'
	),
	setActiveOrganisation: endpoint(
		'POST',
		'/api/settings/profile/organisation/set-active',
		commandAnswer.extend({ organisationId: z.string().optional(), organisationName: z.string().optional() }),
		'Failed to set active organisation'
	),
	help: {
		'/api/support': endpoint('POST', '/api/support', commandAnswer, 'Failed to send support request'),
		'/api/feedback': endpoint('POST', '/api/feedback', commandAnswer, 'Failed to send feedback'),
		'/api/referandearn': endpoint('POST', '/api/referandearn', commandAnswer, 'Failed to send referral')
	} satisfies Record<HelpPath, unknown>
};

export function shellCalls(send?: Transport) {
	const e = shellEndpoints;
	return {
		layout: () => call(e.layout, { send }),
		organisationLayout: (organisationId: string) => call(e.organisationLayout, { params: { organisationId }, send }),
		projectLayout: (organisationId: string, projectId: string) => call(e.projectLayout, { params: { organisationId, projectId }, send }),
		headerData: () => call(e.headerData, { send }),
		/** The organisations the user belongs to; the logo stands in for a missing avatar. */
		async userOrganisations() {
			const result = await call(e.userOrganisations, { send });
			if (!result.ok) return result;
			const organisations = result.data.organisations.map((entry) => ({
				...entry,
				organisation: { ...entry.organisation, avatarUrl: entry.organisation.avatarUrl ?? entry.organisation.logoUrl ?? null }
			}));
			return { ok: true as const, data: { organisations, hasMore: result.data.hasMore === true } };
		},
		setActiveOrganisation: (organisationId: string) => call(e.setActiveOrganisation, { body: { organisationId }, send }),
		sendHelpRequest: (path: HelpPath, fields: { email: string; subject: string; message: string }) => call(e.help[path], { body: fields, send })
	};
}

export const shellApi = shellCalls();
