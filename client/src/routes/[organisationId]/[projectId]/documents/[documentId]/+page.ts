import { documentsApi } from '$lib/documents/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({ detail: documentsApi.detail(params.organisationId, params.projectId, params.documentId) });
