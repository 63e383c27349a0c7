import { settingsApi } from '$lib/settings/api';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ params }) => {
	try {
		const answer = await settingsApi.project(params.organisationId, params.projectId);
		if (answer.ok) return { settings: answer.data };
		console.error('Failed to load project settings:', answer.error);
	} catch (error) {
		console.error('Failed to load project settings:', error);
	}
	return { settings: null };
};
