/** The header's service calls: favourites and the global search. */
import { serviceFetch } from '$lib/platform';

export interface Favorite {
	id: string;
	name: string;
	url: string;
	description?: string | null;
}

export interface SearchResult {
	title: string;
	subtitle?: string | null;
	url: string;
}

export const SEARCH_GROUPS = [
	['directory', 'Directory'],
	['mail', 'Mail'],
	['documents', 'Documents'],
	['contracts', 'Contracts'],
	['procurement', 'Procurement'],
	['settings', 'Settings'],
	['tools', 'Tools'],
	['admin', 'Administration']
] as const;

export type SearchGroup = (typeof SEARCH_GROUPS)[number][0];
export type SearchResults = Record<SearchGroup, SearchResult[]>;

function isFavorite(value: unknown): value is Favorite {
	const entry = value as Partial<Favorite> | null;
	return !!entry && typeof entry.id === 'string' && typeof entry.name === 'string' && typeof entry.url === 'string';
}

async function readJson(response: Response): Promise<Record<string, unknown> | null> {
	try {
		const body: unknown = await response.json();
		return body && typeof body === 'object' ? (body as Record<string, unknown>) : null;
	} catch {
		return null;
	}
}

/** The caller's favourites, or null when they could not be loaded. */
export async function loadFavorites(): Promise<Favorite[] | null> {
	try {
		const response = await serviceFetch('/api/favorites');
		const body = response.ok ? await readJson(response) : null;
		if (!body || body.success === false || !Array.isArray(body.data)) return null;
		return body.data.filter(isFavorite);
	} catch {
		return null;
	}
}

export async function addFavorite(input: { name: string; url: string; description: string }): Promise<Favorite | null> {
	try {
		const response = await serviceFetch('/api/favorites', {
			method: 'POST',
			headers: { 'Content-Type': 'application/json' },
			body: JSON.stringify(input)
		});
		const body = response.ok ? await readJson(response) : null;
		return body && body.success !== false && isFavorite(body.data) ? body.data : null;
	} catch {
		return null;
	}
}

export async function deleteFavorite(id: string): Promise<boolean> {
	try {
		return (await serviceFetch(`/api/favorites?id=${encodeURIComponent(id)}`, { method: 'DELETE' })).ok;
	} catch {
		return false;
	}
}

/** Only addresses inside the application are opened from a favourite. */
export function isInClientPath(url: string): boolean {
	return url.startsWith('/') && !url.startsWith('//') && !url.startsWith('/\\');
}

function results(value: unknown): SearchResult[] {
	if (!Array.isArray(value)) return [];
	return value.filter((entry): entry is SearchResult => !!entry && typeof entry.title === 'string' && typeof entry.url === 'string');
}

/**
 * Searches every module at once. A service that does not offer the search yet (404) finds nothing;
 * any other failure answers null, which leaves the shown results as they are.
 */
export async function searchEverything(query: string, organisationId: string, projectId?: string): Promise<SearchResults | null> {
	const params = new URLSearchParams({ q: query, organisationId });
	if (projectId) params.set('projectId', projectId);
	const response = await serviceFetch(`/api/search?${params}`);
	if (response.status === 404) return emptyResults();
	if (!response.ok) return null;
	const body = await readJson(response);
	const found = (body?.results ?? {}) as Record<string, unknown>;
	return Object.fromEntries(SEARCH_GROUPS.map(([key]) => [key, results(found[key])])) as SearchResults;
}

export function emptyResults(): SearchResults {
	return Object.fromEntries(SEARCH_GROUPS.map(([key]) => [key, []])) as unknown as SearchResults;
}

/** A result's address is relative to the current project, else to the current organisation. */
export function resultHref(url: string, organisationId?: string, projectId?: string): string {
	const path = url.startsWith('/') ? url : `/${url}`;
	if (organisationId && projectId) return `/${organisationId}/${projectId}${path}`;
	if (organisationId) return `/${organisationId}${path}`;
	return path;
}
