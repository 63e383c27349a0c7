/**
 * The bulk-action bar's routes: the entries shown for selected rows belong to the first of these
 * that the current path contains.
 */
export const BULK_ACTION_ROUTES = [
	'/directory/people/add',
	'/directory/people',
	'/directory',
	'/mail/inbox',
	'/mail/drafts',
	'/documents/register',
	'/documents/temp'
] as const;

export type BulkActionRoute = (typeof BULK_ACTION_ROUTES)[number];

export function matchBulkActionRoute(pathname: string): BulkActionRoute | null {
	return BULK_ACTION_ROUTES.find((route) => pathname.includes(route)) ?? null;
}
