import { groupsApi } from '$lib/groups/api';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ params }) => {
	try {
		const result = await groupsApi.page(params.organisationId, params.projectId);
		if (result.ok) return { groups: result.data.groups, usersByOrg: result.data.usersByOrg, failed: false };
		console.error('[distribution groups] API request failed:', result.status, result.error);
	} catch (error) {
		console.error('[distribution groups]', error);
	}
	return { groups: [], usersByOrg: [], failed: true };
};
