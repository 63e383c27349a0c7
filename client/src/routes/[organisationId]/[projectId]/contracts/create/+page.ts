import { contractsApi, loggedPageData } from '$lib/contracts/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({
	createPage: loggedPageData('contracts/create', contractsApi.createPage(params.organisationId, params.projectId))
});
