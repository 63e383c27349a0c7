import { projectApi } from '$lib/org/api';
import type { PageLoad } from './$types';

export const load: PageLoad = async () => {
	try {
		const result = await projectApi.addProjectData();
		const organisationId = result.ok && result.body?.success !== false ? (result.body?.organisationId ?? null) : null;
		return { organisationId };
	} catch (error) {
		console.error('[add project]', error);
		return { organisationId: null };
	}
};
