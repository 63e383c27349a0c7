import { documentsApi } from '$lib/documents/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({ documents: documentsApi.registerPage(params.organisationId, params.projectId) });
