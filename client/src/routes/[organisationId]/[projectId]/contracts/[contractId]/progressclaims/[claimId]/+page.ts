import { claimsApi } from '$lib/contracts/claims/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({ claim: claimsApi(params).claimPage(params.claimId) });
