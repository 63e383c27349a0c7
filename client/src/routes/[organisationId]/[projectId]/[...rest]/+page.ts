import { error } from '@sveltejs/kit';
import { projectSection } from '$lib/shell/sections';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => {
	const section = projectSection(params.rest);
	if (!section) error(404, 'Page Not Found');
	return { section };
};
