import { redirect } from '@sveltejs/kit';
import { contractPath } from '$lib/contracts/layout/tabs';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => {
	redirect(302, contractPath(params.organisationId, params.projectId, params.contractId, 'progressclaims'));
};
