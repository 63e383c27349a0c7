import type { ActiveOrganisation, HeaderOrganisation, HeaderProject, LayoutHeader } from './types';

interface TriggerInput {
	pathname: string;
	projectName?: string | null;
	organisationName?: string | null;
	onOrganisationRoute: boolean;
	organisations: HeaderOrganisation[];
	activeOrganisation: ActiveOrganisation | null | undefined;
}

export function switcherLabel(input: TriggerInput): string {
	if (input.projectName) return input.projectName;
	if (input.onOrganisationRoute && input.organisationName) return input.organisationName;
	if (input.pathname.startsWith('/dashboard') && input.organisations.length === 0 && !input.activeOrganisation) {
		return 'Get Started';
	}
	return 'Select Org or Project';
}

/** "Add project" is offered when the active organisation hosts projects and may create them. */
export function canAddProject(active: ActiveOrganisation | null | undefined): boolean {
	return !!active && active.accountType === 'host' && active.canCreateProjects !== false;
}

/** The shortest text the switcher sends to the service search. */
export const SEARCH_MIN_LENGTH = 2;

/**
 * The header lists are bounded; when the service holds more organisations or projects than it
 * listed, a typed search also asks the service for the rest.
 */
export function needsServiceSearch(header: LayoutHeader | undefined, text: string): boolean {
	if (!header || text.trim().length < SEARCH_MIN_LENGTH) return false;
	const organisations = header.organisations?.length ?? 0;
	const projects = header.projects?.length ?? 0;
	return (header.organisationsTotal ?? organisations) > organisations || (header.projectsTotal ?? projects) > projects;
}

/** Search results that the header lists do not already show. */
export function extraResults(
	header: LayoutHeader | undefined,
	found: { organisations: HeaderOrganisation[]; projects: HeaderProject[] }
): { organisations: HeaderOrganisation[]; projects: HeaderProject[] } {
	const knownOrganisations = new Set((header?.organisations ?? []).map((o) => o.id));
	const knownProjects = new Set((header?.projects ?? []).map((p) => `${p.organisationId}/${p.projectId}`));
	return {
		organisations: found.organisations.filter((o) => !knownOrganisations.has(o.id)),
		projects: found.projects.filter((p) => !knownProjects.has(`${p.organisationId}/${p.projectId}`))
	};
}
