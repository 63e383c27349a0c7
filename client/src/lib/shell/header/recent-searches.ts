// The last five searches of the sidebar box, newest first, kept in local storage.

export const RECENT_SEARCHES_KEY = 'sidebar-search-recent';
const LIMIT = 5;

type Store = Pick<Storage, 'getItem' | 'setItem'> | null | undefined;

export function readRecentSearches(storage: Store): string[] {
	try {
		const parsed: unknown = JSON.parse(storage?.getItem(RECENT_SEARCHES_KEY) ?? '[]');
		return Array.isArray(parsed) ? parsed.filter((entry): entry is string => typeof entry === 'string').slice(0, LIMIT) : [];
	} catch {
		return [];
	}
}

/** Moves the query to the front, without duplicates, and keeps five; storing may fail silently. */
export function rememberSearch(storage: Store, query: string): string[] {
	const list = [query, ...readRecentSearches(storage).filter((entry) => entry !== query)].slice(0, LIMIT);
	try {
		storage?.setItem(RECENT_SEARCHES_KEY, JSON.stringify(list));
	} catch {
		// the list is only a convenience
	}
	return list;
}
