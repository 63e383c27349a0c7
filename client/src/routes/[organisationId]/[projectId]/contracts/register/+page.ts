import { contractsApi, loggedPageData } from '$lib/contracts/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({
	contracts: loggedPageData('contracts/register', contractsApi.register(params.organisationId, params.projectId))
});
