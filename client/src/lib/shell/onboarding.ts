import type { ShellUser } from './types';

/**
 * A new account passes the first-run steps before its dashboard: when the service says onboarding
 * is not complete, or, without that flag, while the person has no name yet.
 */
export function needsOnboarding(user: ShellUser): boolean {
	if (typeof user.onboardingComplete === 'boolean') return !user.onboardingComplete;
	return !user.firstName?.trim();
}
