import { redirect } from '@sveltejs/kit';
import { onboardingApi, type OnboardingUser } from '$lib/org/api';
import { safeReturnTo } from '$lib/auth/return-to';
import { signInRedirect } from '$lib/shell/layout-load';
import type { PageLoad } from './$types';

const STEPS = ['name', 'details', 'organisation', 'welcome'];

export const load: PageLoad = async ({ url }) => {
	const startStep = Math.max(0, STEPS.indexOf(url.searchParams.get('step') ?? ''));
	let result: Awaited<ReturnType<typeof onboardingApi.layout>>;
	try {
		result = await onboardingApi.layout();
	} catch (error) {
		console.error('[onboarding]', error);
		return { startStep, user: {} as OnboardingUser, organisationName: null as string | null };
	}
	if (result.status === 401) redirect(302, signInRedirect(url));
	const target = result.body?.redirectTo;
	if (typeof target === 'string' && target) redirect(302, safeReturnTo(target, '/dashboard'));
	return {
		startStep,
		user: (result.body?.user ?? {}) as OnboardingUser,
		organisationName: (result.body?.organisationName ?? null) as string | null
	};
};
