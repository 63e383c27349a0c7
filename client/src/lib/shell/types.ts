import type { PermissionMap } from './permissions';

export interface ShellUser {
	id: string;
	firstName?: string | null;
	lastName?: string | null;
	email?: string | null;
	avatarUrl?: string | null;
	/** The active organisation. */
	organisationId?: string | null;
	orgName?: string | null;
	verified?: boolean;
	[key: string]: unknown;
}

export interface HeaderOrganisation {
	id: string;
	name: string;
	logo?: string | null;
}

export interface HeaderProject {
	projectId: string;
	organisationId: string;
	organisationName: string;
	name: string;
	logo?: string | null;
	[key: string]: unknown;
}

export interface ActiveOrganisation {
	id: string;
	name: string;
	logo?: string | null;
	accountType?: 'host' | 'guest' | string;
	canCreateProjects?: boolean;
}

export interface LayoutHeader {
	organisations?: HeaderOrganisation[];
	projects?: HeaderProject[];
	/** How many there are in all; the lists above are bounded. */
	organisationsTotal?: number;
	projectsTotal?: number;
	userActiveOrganisation?: ActiveOrganisation | null;
}

export interface RootLayoutData {
	id?: string;
	user?: ShellUser | null;
	header?: LayoutHeader;
	[key: string]: unknown;
}

/** Fields of the organisation and project layouts that the shell reads. */
export interface ContextLayoutData {
	organisation?: { id: string; name: string; logo?: string | null; [key: string]: unknown } | null;
	projects?: unknown[];
	organisationAccess?: unknown;
	isUsersPrimaryOrganisation?: boolean;
	isHostAccountType?: boolean;
	isHostOrganisation?: boolean;
	orgPermissions?: PermissionMap | null;
	pendingApplicationsCount?: number | null;
	organisationPermissionTemplates?: unknown[];
	project?: { projectId?: string; id?: string; name: string; logo?: string | null; [key: string]: unknown } | null;
	projectAccess?: unknown;
	projectPermissions?: PermissionMap | null;
	pendingApprovalsCount?: number | null;
}

export type ShellData = RootLayoutData & ContextLayoutData;
