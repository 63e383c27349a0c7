import { nativeCallbackTarget, safeReturnTo } from '$lib/auth/return-to';
import type { PageLoad } from './$types';

export const load: PageLoad = ({ url }) => {
	const query = url.searchParams;
	const returnTo = safeReturnTo(query.get('returnTo'));
	const platform = query.get('platform') || 'mobile';
	return { returnTo, target: nativeCallbackTarget(query.get('token') ?? '', returnTo, platform) };
};
