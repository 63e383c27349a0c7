import { claimsApi } from '$lib/contracts/claims/api';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ params }) => ({ claims: claimsApi(params).page() });
