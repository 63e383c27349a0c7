import { error, redirect } from '@sveltejs/kit';
import { LayoutDenied, LayoutRedirect, loadProjectLayout } from '$lib/shell/layout-load';
import { errorTexts } from '$lib/shell/error-page';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = async ({ params, url, untrack }) => {
	const result = await loadProjectLayout(
		untrack(() => new URL(url.href)),
		params.organisationId,
		params.projectId,
		{}
	);
	if (result instanceof LayoutRedirect) redirect(result.status, result.location);
	if (result instanceof LayoutDenied) error(result.status, errorTexts(result.status).title);
	return result;
};
