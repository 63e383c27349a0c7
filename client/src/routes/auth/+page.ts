import type { PageLoad } from './$types';

export const load: PageLoad = ({ url }) => ({
	returnTo: url.searchParams.get('returnTo') ?? '/',
	/** The token of an invitation link: the page signs the invited person up. */
	invite: url.searchParams.get('invite')
});
