import { describe, expect, it } from 'vitest';
import { chooseFrame, itemHref, sidebarGroups, sidebarType, type NavGroup } from './navigation';
import type { ShellData } from './types';

const user = { id: 'u1', verified: true, organisationId: 'org1' };

describe('frame choice', () => {
	it.each([
		['/dashboard', '', user, false, 'sidebar'],
		['/org1/p1/mail', '?folder=inbox', user, false, 'sidebar'],
		['/add-org', '', user, false, 'sidebar'],
		['/add-org', '?inline=true&returnTo=/onboarding', user, false, 'full'],
		['/onboarding', '', user, false, 'full'],
		['/auth', '', user, false, 'full'],
		['/auth/verify-email', '', user, false, 'full'],
		['/public/acme', '', user, false, 'full'],
		['/org1/p1/documents/view/d1', '', user, false, 'full'],
		['/dashboard', '', user, true, 'full'],
		['/dashboard', '', { ...user, verified: false }, false, 'full'],
		['/dashboard', '', null, false, 'full'],
		['/acme-p/tenders', '', null, false, 'public-sidebar'],
		['/public/acme-p/tenders', '', user, false, 'public-sidebar']
	])('%s%s → %s', (pathname, search, who, hasError, expected) => {
		expect(chooseFrame({ pathname, search: new URLSearchParams(search), user: who, hasError })).toBe(expected);
	});
});

describe('sidebar type', () => {
	it.each([
		['/settings/account/profile', {}, 'settings'],
		['/profile/abc', {}, 'profile'],
		['/dashboard', {}, 'root'],
		['/reports', {}, 'root'],
		['/org1/p1/mail', { organisationId: 'org1', projectId: 'p1' }, 'project'],
		['/org1/directory', { organisationId: 'org1' }, 'organisation'],
		['/add-project', {}, 'root']
	])('%s → %s', (pathname, params, expected) => {
		expect(sidebarType(pathname, params)).toBe(expected);
	});
});

describe('item addresses', () => {
	it.each([
		['/mail', 'project', '/o/p/mail'],
		['/directory', 'organisation', '/o/directory'],
		['/dashboard', 'root', '/dashboard'],
		['/profile/me', 'project', '/profile/me'],
		['/chat?new=true', 'project', '/o/p/chat?new=true']
	] as const)('%s in %s → %s', (path, type, expected) => {
		expect(itemHref(path, { type, organisationId: 'o', projectId: 'p' })).toBe(expected);
	});
});

function titles(groups: NavGroup[]): Record<string, string[]> {
	return Object.fromEntries(groups.map((group) => [group.label, group.items.map((item) => item.title)]));
}

function project(data: ShellData): NavGroup[] {
	return sidebarGroups({ type: 'project', organisationId: 'o', projectId: 'p', data: { user, ...data } });
}

const ALL_PROJECT_MODULES = ['Directory', 'Mail', 'AI Chat', 'Documents', 'Procurement', 'Contracts'];

describe('project sidebar', () => {
	it('without a permission map shows every module and the settings group', () => {
		expect(titles(project({}))).toEqual({
			Dashboard: ['Project Dashboard'],
			'Project Tools': ALL_PROJECT_MODULES,
			'Project Settings': ['Settings', 'Tools', 'Permissions']
		});
	});

	it('with an empty map shows only the dashboard', () => {
		expect(titles(project({ projectPermissions: {} }))).toEqual({ Dashboard: ['Project Dashboard'] });
	});

	it.each([
		['guest organisation type', { isHostAccountType: false, isHostOrganisation: true }],
		['not the hosting organisation', { isHostOrganisation: false }]
	])('hides Procurement and project settings for a %s', (_name, flags) => {
		expect(titles(project(flags))).toEqual({
			Dashboard: ['Project Dashboard'],
			'Project Tools': ALL_PROJECT_MODULES.filter((title) => title !== 'Procurement')
		});
	});

	it('lists a module per permission key and the contracts entries per ability', () => {
		const groups = project({
			projectPermissions: { mail: ['can_send_mail'], contracts: ['can_approve_progress_claims'], permissions: ['x'] },
			pendingApprovalsCount: 3
		});
		expect(titles(groups)).toEqual({
			Dashboard: ['Project Dashboard'],
			'Project Tools': ['Mail', 'Contracts'],
			'Project Settings': ['Permissions']
		});
		const contracts = groups[1]!.items[1]!;
		expect(contracts.items).toEqual([
			{ title: 'All Contracts', href: '/o/p/contracts/register' },
			{ title: 'Workflows', href: '/o/p/contracts/workflows', badge: 3 }
		]);
		expect(groups[1]!.items[0]!.items![0]!.action?.href).toBe('/o/p/mail/create');
	});

	it('offers creating contracts and the budget only with their abilities', () => {
		const groups = project({ projectPermissions: { contracts: ['can_create_contracts', 'can_manage_budget'] } });
		expect(groups[1]!.items[0]!.items).toEqual([
			{ title: 'All Contracts', href: '/o/p/contracts/register', action: { href: '/o/p/contracts/create', label: 'Add to All Contracts' } },
			{ title: 'Budget', href: '/o/p/contracts/budget' }
		]);
	});
});

function organisation(data: ShellData): Record<string, string[]> {
	return titles(sidebarGroups({ type: 'organisation', organisationId: 'org1', data: { user, ...data } }));
}

describe('organisation sidebar', () => {
	it('shows the settings group in the primary organisation, Tools only for a host', () => {
		expect(organisation({ isUsersPrimaryOrganisation: true, isHostAccountType: true })).toEqual({
			Dashboard: ['Organisation Dashboard'],
			'Organisation Tools': ['Directory', 'Documents'],
			'Organisation Settings': ['Settings', 'Tools', 'Permissions', 'User Applications']
		});
		expect(organisation({ isUsersPrimaryOrganisation: true, isHostAccountType: false })['Organisation Settings']).toEqual([
			'Settings',
			'Permissions',
			'User Applications'
		]);
	});

	it('falls back to comparing the user’s organisation with the route’s', () => {
		expect(organisation({})['Organisation Settings']).toBeDefined();
		expect(organisation({ user: { ...user, organisationId: 'other' } })['Organisation Settings']).toBeUndefined();
		expect(organisation({ isUsersPrimaryOrganisation: false })['Organisation Settings']).toBeUndefined();
	});

	it('lists Tenders only with organisation access, and badges pending applications', () => {
		const groups = sidebarGroups({
			type: 'organisation',
			organisationId: 'org1',
			data: {
				user,
				organisationAccess: { tenders: true },
				pendingApplicationsCount: 2,
				orgPermissions: { tenders: ['view'], user_applications: ['review'] }
			}
		});
		expect(titles(groups)).toEqual({
			Dashboard: ['Organisation Dashboard'],
			'Organisation Tools': ['Tenders'],
			'Organisation Settings': ['User Applications']
		});
		expect(groups[2]!.items[0]).toMatchObject({ href: '/org1/user-applications', badge: 2 });
	});
});

it('the settings sidebar holds the account pages and tools', () => {
	expect(titles(sidebarGroups({ type: 'settings', data: {} }))).toEqual({
		Account: ['Profile', 'Preferences', 'Security & Access'],
		Settings: ['Tools']
	});
});
