/**
 * The hand-overs of the directory lists through the page address: `success` (a message to toast
 * after an add) and `userId` (a person whose details open). Each is read once and then removed
 * from the address without a new history entry.
 */

/** The address to navigate to after an add: the list with the message in `success`. */
export function withSuccess(path: string, message: string): string {
	return message ? `${path}?success=${encodeURIComponent(message)}` : path;
}

/** The address without the given query keys; null when none of them is present. */
export function withoutKeys(url: URL, keys: readonly string[]): string | null {
	if (!keys.some((key) => url.searchParams.has(key))) return null;
	const next = new URL(url.href);
	for (const key of keys) next.searchParams.delete(key);
	return next.pathname + next.search + next.hash;
}

interface Row {
	id: string;
	organisationUserId?: string | null;
}

/**
 * The person a `userId` names: in the project directory it is matched on the organisation
 * membership first and then on the row id; in the organisation directory on the row id.
 */
export function personForHandover<T extends Row>(rows: readonly T[], userId: string, side: 'organisation' | 'project'): T | undefined {
	if (side === 'project') return rows.find((row) => row.organisationUserId === userId) ?? rows.find((row) => row.id === userId);
	return rows.find((row) => row.id === userId);
}

/** The window event the row menu's "View" raises with the row id; the list opens that person. */
export const VIEW_USER_EVENT = 'view-user';
