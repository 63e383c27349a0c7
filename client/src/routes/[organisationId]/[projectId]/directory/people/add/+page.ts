import { directoryApi } from '$lib/directory/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({ candidates: directoryApi.projectCandidates(params.organisationId, params.projectId) });
