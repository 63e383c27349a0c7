import { redirect } from '@sveltejs/kit';
import { needsOnboarding } from '$lib/shell/onboarding';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ parent }) => {
	const { user } = await parent();
	if (user && needsOnboarding(user)) redirect(302, '/onboarding');
	return {};
};
