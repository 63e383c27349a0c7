import { error } from '@sveltejs/kit';
import { contractsApi } from '$lib/contracts/api';
import type { LayoutLoad } from './$types';

// Every page under a contract needs its header (number, title, status, type, party) and whether the
// viewer's organisation is the host before it renders.
export const load: LayoutLoad = async ({ params }) => {
	const result = await contractsApi.header(params.organisationId, params.projectId, params.contractId);
	if (!result.ok) error(result.status === 403 || result.status === 404 ? result.status : 500, result.error);
	return { contractHeader: result.data.contract, isHost: result.data.isHost === true };
};
