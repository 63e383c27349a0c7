/**
 * The data loads of the root, organisation and project layouts. Each asks the service for its
 * layout path and merges the answer over what the router already holds; a failure keeps the
 * router's data so the page still renders (its own empty states take over).
 */
import { getServiceBaseUrl, serviceFetch } from '$lib/platform';
import type { ContextLayoutData, RootLayoutData } from './types';

type Fetcher = (path: string, init?: RequestInit) => Promise<Response>;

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

function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

async function getJson(fetchImpl: Fetcher, path: string): Promise<{ response: Response; body: unknown }> {
	const response = await fetchImpl(getServiceBaseUrl() + path, { headers: { Accept: 'application/json' } });
	const body: unknown = response.ok ? await response.json() : null;
	return { response, body };
}

/**
 * Root layout: keeps the router's data when it already carries the header; on 401 outside the
 * spared paths returns a redirect to sign-in; otherwise takes `id`, `user` and `header` from a
 * usable answer.
 */
export async function loadRootLayout(
	url: URL,
	routerData: RootLayoutData,
	fetchImpl: Fetcher = serviceFetch
): Promise<RootLayoutData | LayoutRedirect> {
	if (routerData.header?.organisations) return routerData;
	try {
		const { response, body } = await getJson(fetchImpl, '/api/layout');
		if (response.status === 401) {
			return isSparedPath(url.pathname) ? routerData : new LayoutRedirect(302, signInRedirect(url));
		}
		if (!response.ok || !isRecord(body)) return routerData;
		if (body.success && isRecord(body.header)) {
			return {
				...routerData,
				id: (body.id as string | undefined) ?? routerData.id,
				user: (body.user as RootLayoutData['user']) ?? routerData.user,
				header: (body.header as RootLayoutData['header']) ?? routerData.header
			};
		}
		return routerData;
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
	path: string,
	fields: readonly string[],
	routerData: Record<string, unknown>,
	fetchImpl: Fetcher
): Promise<Record<string, unknown> | LayoutDenied | LayoutRedirect> {
	try {
		const { response, body } = await getJson(fetchImpl, path);
		// A session that ended while the page was open: the same way back through sign-in as at start.
		if (response.status === 401) return new LayoutRedirect(302, signInRedirect(url));
		// Someone who is not a member gets the error page, not the frame of a context they cannot use.
		if (response.status === 403 || response.status === 404) return new LayoutDenied(response.status);
		if (!response.ok || !isRecord(body) || body.success === false) return {};
		const merged: Record<string, unknown> = {};
		for (const field of fields) {
			// The organisation's own view of the person must not shadow the signed-in user of the root.
			const key = field === 'user' ? 'organisationUser' : field;
			merged[key] = body[field] ?? routerData[key];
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
	fetchImpl: Fetcher = serviceFetch
): Promise<Record<string, unknown> | LayoutDenied | LayoutRedirect> {
	if (routerData.organisation && routerData.projects) return Promise.resolve({});
	return loadContextLayout(
		'organisation layout',
		url,
		`/api/organisation/${encodeURIComponent(organisationId)}/layout`,
		ORGANISATION_FIELDS,
		routerData,
		fetchImpl
	);
}

export function loadProjectLayout(
	url: URL,
	organisationId: string,
	projectId: string,
	routerData: ContextLayoutData & Record<string, unknown>,
	fetchImpl: Fetcher = serviceFetch
): Promise<Record<string, unknown> | LayoutDenied | LayoutRedirect> {
	if (routerData.project && routerData.projectPermissions) return Promise.resolve({});
	return loadContextLayout(
		'project layout',
		url,
		`/api/project/${encodeURIComponent(organisationId)}/${encodeURIComponent(projectId)}/layout`,
		PROJECT_FIELDS,
		routerData,
		fetchImpl
	);
}
