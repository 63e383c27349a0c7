import { settingsApi } from '$lib/settings/api';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ params }) => {
	try {
		const answer = await settingsApi.organisation(params.organisationId);
		if (answer.ok) return { settings: answer.data };
		console.error('Failed to load organisation settings:', answer.error);
	} catch (error) {
		console.error('Failed to load organisation settings:', error);
	}
	return { settings: null };
};
