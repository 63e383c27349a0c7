/**
 * What the sidebar shows: which frame a page gets, which kind of sidebar, and the groups and items
 * of each context with their visibility rules. Pure functions of the route and its layout data.
 */
import { moduleVisible, navActionAllowed, type PermissionMap } from './permissions';
import type { ShellData, ShellUser } from './types';

export type SidebarType = 'root' | 'settings' | 'profile' | 'organisation' | 'project';
export type Frame = 'sidebar' | 'public-sidebar' | 'full';

export type IconName =
	| 'dashboard'
	| 'directory'
	| 'mail'
	| 'chat'
	| 'documents'
	| 'procurement'
	| 'contracts'
	| 'tenders'
	| 'settings'
	| 'tools'
	| 'permissions'
	| 'applications'
	| 'user'
	| 'preferences'
	| 'security';

export interface NavItem {
	title: string;
	/** The address to open, already prefixed for the context. */
	href: string;
	icon?: IconName;
	/** Count shown beside the item when neither absent nor 0. */
	badge?: number | null;
	/** The "+" shortcut beside a sub-item. */
	action?: { href: string; label: string };
	items?: NavItem[];
}

export interface NavGroup {
	label: string;
	items: NavItem[];
}

interface FrameInput {
	pathname: string;
	search: URLSearchParams;
	user: ShellUser | null | undefined;
	hasError: boolean;
}

/**
 * The sidebar frame needs a signed-in, verified user, no error, and a page that is not public,
 * sign-in, onboarding, a viewer or the organisation wizard embedded in onboarding. Public
 * organisation and project pages get the frame without a user; everything else fills the window.
 */
export function chooseFrame({ pathname, search, user, hasError }: FrameInput): Frame {
	const excluded =
		pathname.startsWith('/public/') ||
		pathname === '/auth' ||
		pathname.startsWith('/auth/') ||
		pathname.startsWith('/onboarding') ||
		pathname.includes('/view') ||
		(pathname === '/add-org' && search.has('inline'));
	if (user && user.verified !== false && !hasError && !excluded) return 'sidebar';
	if (pathname.includes('-p/')) return 'public-sidebar';
	return 'full';
}

export function sidebarType(pathname: string, params: Record<string, string | undefined>): SidebarType {
	if (pathname.startsWith('/settings')) return 'settings';
	if (pathname.startsWith('/profile')) return 'profile';
	if (pathname.startsWith('/dashboard') || pathname.startsWith('/reports')) return 'root';
	if (params.projectId) return 'project';
	if (params.organisationId) return 'organisation';
	return 'root';
}

export function permissionsFor(type: SidebarType, data: ShellData): PermissionMap | null | undefined {
	if (type === 'project') return data.projectPermissions;
	if (type === 'organisation') return data.orgPermissions;
	return {};
}

interface Context {
	type: SidebarType;
	organisationId?: string;
	projectId?: string;
}

/** Prefixes an item path with the context's route; `/profile` paths are never prefixed. */
export function itemHref(path: string, context: Context): string {
	if (path.startsWith('/profile')) return path;
	if (context.type === 'project' && context.organisationId && context.projectId) {
		return `/${context.organisationId}/${context.projectId}${path}`;
	}
	if (context.type === 'organisation' && context.organisationId) return `/${context.organisationId}${path}`;
	return path;
}

/** Host status: the organisation's own type, else whether it hosts the project, else host. */
export function isHost(data: ShellData): boolean {
	return data.isHostAccountType ?? data.isHostOrganisation ?? true;
}

export function isPrimaryOrganisation(data: ShellData, organisationId: string | undefined): boolean {
	if (typeof data.isUsersPrimaryOrganisation === 'boolean') return data.isUsersPrimaryOrganisation;
	return !!organisationId && data.user?.organisationId === organisationId;
}

/** One sidebar entry as declared: its path is relative to the context until it becomes a NavItem. */
interface NavEntry {
	title: string;
	path: string;
	icon?: IconName;
	badge?: number | null;
	action?: string;
	items?: NavEntry[];
}

function toItem(entry: NavEntry, context: Context): NavItem {
	const item: NavItem = { title: entry.title, href: itemHref(entry.path, context) };
	if (entry.icon) item.icon = entry.icon;
	if (entry.badge != null) item.badge = entry.badge;
	if (entry.action) item.action = { href: itemHref(entry.action, context), label: `Add to ${entry.title}` };
	if (entry.items) item.items = entry.items.map((child) => toItem(child, context));
	return item;
}

function projectModules(map: PermissionMap | null | undefined, data: ShellData): NavEntry[] {
	const host = isHost(data);
	const modules: (NavEntry & { key: string; hostOnly?: boolean })[] = [
		{
			key: 'directory',
			title: 'Directory',
			path: '/directory',
			icon: 'directory',
			items: [
				{ title: 'People', path: '/directory/people', action: '/directory/people/add' },
				{ title: 'Organisations', path: '/directory/organisations' },
				{ title: 'Distribution Groups', path: '/directory/distribution-groups' }
			]
		},
		{
			key: 'mail',
			title: 'Mail',
			path: '/mail',
			icon: 'mail',
			items: [
				{ title: 'Inbox', path: '/mail', action: '/mail/create' },
				{ title: 'Drafts', path: '/mail/drafts' }
			]
		},
		{
			key: 'ai_chat',
			title: 'AI Chat',
			path: '/chat',
			icon: 'chat',
			items: [{ title: 'Conversations', path: '/chat', action: '/chat?new=true' }]
		},
		{
			key: 'documents',
			title: 'Documents',
			path: '/documents',
			icon: 'documents',
			items: [
				{ title: 'All Documents', path: '/documents/register', action: '/documents/upload' },
				{ title: 'Temporary Documents', path: '/documents/temp' },
				{ title: 'Workflows', path: '/documents/workflows' },
				{ title: 'Transmittals', path: '/documents/transmittals' }
			]
		},
		{
			key: 'procurement',
			hostOnly: true,
			title: 'Procurement',
			path: '/procurement',
			icon: 'procurement',
			items: [
				{ title: 'All Packages', path: '/procurement', action: '/procurement/create' },
				{ title: 'Workflows', path: '/procurement/workflows' },
				{ title: 'Actions', path: '/procurement/actions' }
			]
		},
		{
			key: 'contracts',
			title: 'Contracts',
			path: '/contracts',
			icon: 'contracts',
			items: [
				{
					title: 'All Contracts',
					path: '/contracts/register',
					...(navActionAllowed(map, 'contracts', 'can_create_contracts') ? { action: '/contracts/create' } : {})
				},
				...(navActionAllowed(map, 'contracts', 'can_manage_budget') ? [{ title: 'Budget', path: '/contracts/budget' }] : []),
				...(navActionAllowed(map, 'contracts', 'can_approve_progress_claims')
					? [{ title: 'Workflows', path: '/contracts/workflows', badge: data.pendingApprovalsCount ?? null }]
					: [])
			]
		}
	];
	return modules.filter((module) => moduleVisible(map, module.key) && (!module.hostOnly || host));
}

function organisationModules(map: PermissionMap | null | undefined, data: ShellData): NavEntry[] {
	const modules: (NavEntry & { key: string })[] = [
		{
			key: 'directory',
			title: 'Directory',
			path: '/directory',
			icon: 'directory',
			items: [{ title: 'People', path: '/directory' }]
		},
		{
			key: 'documents',
			title: 'Documents',
			path: '/documents',
			icon: 'documents',
			items: [
				{ title: 'All Documents', path: '/documents' },
				{ title: 'Templates', path: '/documents/templates' }
			]
		},
		...(data.organisationAccess != null ? [{ key: 'tenders', title: 'Tenders', path: '/tenders', icon: 'tenders' as const }] : [])
	];
	return modules.filter((module) => moduleVisible(map, module.key));
}

function projectSettings(map: PermissionMap | null | undefined, data: ShellData): NavEntry[] {
	if (!isHost(data)) return [];
	const items: (NavEntry & { key: string })[] = [
		{ key: 'settings', title: 'Settings', path: '/settings', icon: 'settings' },
		{ key: 'tools', title: 'Tools', path: '/tools', icon: 'tools' },
		{ key: 'permissions', title: 'Permissions', path: '/permissions', icon: 'permissions' }
	];
	return items.filter((item) => moduleVisible(map, item.key));
}

function organisationSettings(map: PermissionMap | null | undefined, data: ShellData, organisationId: string | undefined): NavEntry[] {
	if (!isPrimaryOrganisation(data, organisationId)) return [];
	const host = isHost(data);
	const items: (NavEntry & { key: string; hostOnly?: boolean })[] = [
		{ key: 'settings', title: 'Settings', path: '/settings', icon: 'settings' },
		{ key: 'tools', title: 'Tools', path: '/tools', icon: 'tools', hostOnly: true },
		{ key: 'permissions', title: 'Permissions', path: '/permissions', icon: 'permissions' },
		{
			key: 'user_applications',
			title: 'User Applications',
			path: '/user-applications',
			icon: 'applications',
			badge: data.pendingApplicationsCount ?? null
		}
	];
	return items.filter((item) => moduleVisible(map, item.key) && (!item.hostOnly || host));
}

const DASHBOARD_TITLES: Record<SidebarType, string> = {
	project: 'Project Dashboard',
	organisation: 'Organisation Dashboard',
	root: 'My Dashboard',
	profile: 'My Dashboard',
	settings: 'My Dashboard'
};

const TOOLS_TITLES: Record<SidebarType, string> = {
	project: 'Project Tools',
	organisation: 'Organisation Tools',
	root: 'My Tools',
	profile: 'My Tools',
	settings: 'My Tools'
};

export interface SidebarInput {
	type: SidebarType;
	organisationId?: string;
	projectId?: string;
	data: ShellData;
}

/** The sidebar's groups in order; empty groups are left out. */
export function sidebarGroups({ type, organisationId, projectId, data }: SidebarInput): NavGroup[] {
	const context: Context = { type, organisationId, projectId };
	const map = permissionsFor(type, data);
	const group = (label: string, entries: NavEntry[]): NavGroup => ({
		label,
		items: entries.map((entry) => toItem(entry, context))
	});

	if (type === 'settings') {
		return [
			group('Account', [
				{ title: 'Profile', path: '/settings/account/profile', icon: 'user' },
				{ title: 'Preferences', path: '/settings/account/preferences', icon: 'preferences' },
				{ title: 'Security & Access', path: '/settings/account/security', icon: 'security' }
			]),
			group('Settings', [{ title: 'Tools', path: '/settings/tools', icon: 'tools' }])
		];
	}

	const groups = [group('Dashboard', [{ title: DASHBOARD_TITLES[type], path: '/dashboard', icon: 'dashboard' }])];
	if (type === 'project') {
		groups.push(group(TOOLS_TITLES[type], projectModules(map, data)));
		groups.push(group('Project Settings', projectSettings(map, data)));
	} else if (type === 'organisation') {
		groups.push(group(TOOLS_TITLES[type], organisationModules(map, data)));
		groups.push(group('Organisation Settings', organisationSettings(map, data, organisationId)));
	}
	return groups.filter((entry) => entry.items.length > 0);
}

/** An item counts as current when the address is its own or lies below it. */
export function isCurrent(href: string, pathname: string): boolean {
	const path = href.split('?')[0]!;
	return pathname === path || pathname.startsWith(path + '/');
}
