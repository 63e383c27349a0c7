import { contractsApi } from '$lib/contracts/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({ createPage: contractsApi.createPage(params.organisationId, params.projectId) });
