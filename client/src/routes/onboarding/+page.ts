import { redirect } from '@sveltejs/kit';
import { onboardingApi, type OnboardingUser } from '$lib/org/api';
import { onboardingStart } from '$lib/org/onboarding-wizard.svelte';
import { safeReturnTo } from '$lib/auth/return-to';
import { signInRedirect } from '$lib/shell/layout-load';
import type { PageLoad } from './$types';

export const load: PageLoad = async ({ url }) => {
	const startStep = onboardingStart(url.searchParams.get('step'));
	const empty = { startStep, user: {} as OnboardingUser, organisationName: null as string | null };
	let result: Awaited<ReturnType<typeof onboardingApi.layout>>;
	try {
		result = await onboardingApi.layout();
	} catch (error) {
		console.error('[onboarding]', error);
		return empty;
	}
	if (!result.ok) {
		if (result.status === 401) redirect(302, signInRedirect(url));
		return empty;
	}
	const target = result.data.redirectTo;
	if (target) redirect(302, safeReturnTo(target, '/dashboard'));
	return { startStep, user: result.data.user, organisationName: result.data.organisationName ?? null };
};
