import { error } from '@sveltejs/kit';
import { LayoutDenied, loadOrganisationLayout } from '$lib/shell/layout-load';
import { errorTexts } from '$lib/shell/error-page';
import type { LayoutLoad } from './$types';

export const load: LayoutLoad = async ({ params }) => {
	const result = await loadOrganisationLayout(params.organisationId, {});
	if (result instanceof LayoutDenied) error(result.status, errorTexts(result.status).title);
	return result;
};
