import { safeReturnTo } from '$lib/auth/return-to';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ url }) => ({ returnTo: safeReturnTo(url.searchParams.get('returnTo')) });
