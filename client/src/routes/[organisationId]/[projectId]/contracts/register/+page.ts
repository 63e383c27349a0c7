import { contractsApi } from '$lib/contracts/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({ contracts: contractsApi.register(params.organisationId, params.projectId) });
