/**
 * The data loads of the root, organisation and project layouts. Each asks the service for its
 * layout path and merges the answer over what the router already holds; a failure keeps the
 * router's data so the page still renders (its own empty states take over).
 */
import type { ApiResult, Transport } from '$lib/api/core';
import { serviceFetch } from '$lib/platform';
import { shellCalls } from './api';
import type { ContextLayoutData, RootLayoutData } from './types';

/** Paths where an expired session is left alone: sign-in itself and the first-run pages. */
const SPARED_PREFIXES = ['/auth', '/public', '/add-org', '/onboarding'];

export function isSparedPath(pathname: string): boolean {
	return SPARED_PREFIXES.some((prefix) => pathname.startsWith(prefix));
}

/** Where an expired session leads: the sign-in page, told to come back to this path and query. */
export function signInRedirect(url: URL): string {
	return '/auth?returnTo=' + encodeURIComponent(url.pathname + url.search);
}

export class LayoutRedirect {
	constructor(
		readonly status: 302 | 307,
		readonly location: string
	) {}
}

/** A layout the signed-in user may not see: the route's error page shows instead of empty data. */
export class LayoutDenied {
	constructor(readonly status: 403 | 404) {}
}

/**
 * Root layout: keeps the router's data when it already carries the header; on 401 outside the
 * spared paths returns a redirect to sign-in; otherwise takes `id`, `user` and `header` from a
 * usable answer.
 */
export async function loadRootLayout(url: URL, routerData: RootLayoutData, send: Transport = serviceFetch): Promise<RootLayoutData | LayoutRedirect> {
	if (routerData.header?.organisations) return routerData;
	try {
		const result = await shellCalls(send).layout();
		if (!result.ok) {
			if (result.status !== 401 || isSparedPath(url.pathname)) return routerData;
			return new LayoutRedirect(302, signInRedirect(url));
		}
		const { id, user, header } = result.data;
		return { ...routerData, id: id ?? routerData.id, user: user ?? routerData.user, header };
	} catch (error) {
		console.error('[layout]', error);
		return routerData;
	}
}

const ORGANISATION_FIELDS = [
	'user',
	'users',
	'organisation',
	'projects',
	'organisationAccess',
	'isUsersPrimaryOrganisation',
	'isHostAccountType',
	'isHostOrganisation',
	'orgPermissions',
	'pendingApplicationsCount',
	'organisationPermissionTemplates'
] as const;

const PROJECT_FIELDS = ['project', 'projectAccess', 'isHostOrganisation', 'projectPermissions'] as const;

async function loadContextLayout(
	tag: string,
	url: URL,
	load: () => Promise<ApiResult<Record<string, unknown>>>,
	fields: readonly string[],
	routerData: Record<string, unknown>
): Promise<Record<string, unknown> | LayoutDenied | LayoutRedirect> {
	try {
		const result = await load();
		if (!result.ok) {
			// A session that ended while the page was open: the same way back through sign-in as at start.
			if (result.status === 401) return new LayoutRedirect(302, signInRedirect(url));
			// Someone who is not a member gets the error page, not the frame of a context they cannot use.
			if (result.status === 403 || result.status === 404) return new LayoutDenied(result.status);
			return {};
		}
		const merged: Record<string, unknown> = {};
		for (const field of fields) {
			// The organisation's own view of the person must not shadow the signed-in user of the root.
			const key = field === 'user' ? 'organisationUser' : field;
			merged[key] = result.data[field] ?? routerData[key];
		}
		return merged;
	} catch (error) {
		console.error(`[${tag}]`, error);
		return {};
	}
}

export function loadOrganisationLayout(
	url: URL,
	organisationId: string,
	routerData: ContextLayoutData & Record<string, unknown>,
	send: Transport = serviceFetch
): Promise<Record<string, unknown> | LayoutDenied | LayoutRedirect> {
	if (routerData.organisation && routerData.projects) return Promise.resolve({});
	const load = () => shellCalls(send).organisationLayout(organisationId);
	return loadContextLayout('organisation layout', url, load, ORGANISATION_FIELDS, routerData);
}

export function loadProjectLayout(
	url: URL,
	organisationId: string,
	projectId: string,
	routerData: ContextLayoutData & Record<string, unknown>,
	send: Transport = serviceFetch
): Promise<Record<string, unknown> | LayoutDenied | LayoutRedirect> {
	if (routerData.project && routerData.projectPermissions) return Promise.resolve({});
	const load = () => shellCalls(send).projectLayout(organisationId, projectId);
	return loadContextLayout('project layout', url, load, PROJECT_FIELDS, routerData);
}
