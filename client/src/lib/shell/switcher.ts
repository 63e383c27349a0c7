import type { ActiveOrganisation, HeaderOrganisation } from './types';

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
