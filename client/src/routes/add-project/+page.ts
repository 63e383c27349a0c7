import { projectApi } from '$lib/org/api';
import type { PageLoad } from './$types';

export const load: PageLoad = async () => {
	try {
		const result = await projectApi.addProjectData();
		return { organisationId: result.ok ? (result.data.organisationId ?? null) : null };
	} catch (error) {
		console.error('[add project]', error);
		return { organisationId: null };
	}
};
