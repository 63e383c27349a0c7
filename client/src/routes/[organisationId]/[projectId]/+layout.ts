import { error } from '@sveltejs/kit';
import { LayoutDenied, loadProjectLayout } from '$lib/shell/layout-load';
import { errorTexts } from '$lib/shell/error-page';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = async ({ params }) => {
	const result = await loadProjectLayout(params.organisationId, params.projectId, {});
	if (result instanceof LayoutDenied) error(result.status, errorTexts(result.status).title);
	return result;
};
