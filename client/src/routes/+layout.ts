import { redirect } from '@sveltejs/kit';
import { LayoutRedirect, loadRootLayout } from '$lib/shell/layout-load';
import type { RootLayoutData } from '$lib/shell/types';
import type { LayoutLoad } from './$types';

// The client is a single-page application: every route renders in the client only.
export const ssr = false;
export const prerender = false;

export const load: LayoutLoad = async ({ url, depends, untrack }) => {
	// Loaded once per full page load (and on invalidation), not on every navigation.
	depends('app:layout');
	const address = untrack(() => new URL(url.href));
	const result = await loadRootLayout(address, {});
	if (result instanceof LayoutRedirect) redirect(result.status, result.location);
	return result as RootLayoutData;
};
