import { directoryApi } from '$lib/directory/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({ organisations: directoryApi.projectOrganisations(params.organisationId, params.projectId) });
