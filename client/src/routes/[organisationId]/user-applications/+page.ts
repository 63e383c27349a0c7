import { applicationsApi } from '$lib/applications/api';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ params }) => {
	try {
		const result = await applicationsApi.page(params.organisationId);
		if (result.ok) return { review: result.data };
		console.error('[user applications] API request failed:', result.status, result.error);
	} catch (error) {
		console.error('[user applications]', error);
	}
	return { review: null };
};
