import { directoryApi } from '$lib/directory/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({ people: directoryApi.projectPeople(params.organisationId, params.projectId) });
