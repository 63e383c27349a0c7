import { loadProjectConfig } from '$lib/documents/config/load';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => loadProjectConfig(params.organisationId, params.projectId);
