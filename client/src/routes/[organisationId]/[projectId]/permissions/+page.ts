import { loadProjectPermissions } from '$lib/permissions/load';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ params }) => ({ permissions: await loadProjectPermissions(params.organisationId, params.projectId) });
