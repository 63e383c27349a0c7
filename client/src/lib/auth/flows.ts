/** The password sign-in, sign-up, verification and reset flows, apart from their pages. */
import { getPlatformKind, isNative } from '$lib/platform';
import type { ApiFailure } from '$lib/api/core';
import { authApi, authEndpoints, sendTimeZone } from './api';
import { fullPageLoad } from './navigation';
import { nativeDestination, safeReturnTo } from './return-to';
import { resetPasswordSchema, signInSchema, validate, verifyEmailSchema, type FieldErrors } from './schemas';

export type AuthMode = 'login' | 'signup';

export const NETWORK_ERROR = 'Network error. Please try again.';

export interface FlowResult {
	/** Messages to show under the fields; empty when the flow went on. */
	errors: FieldErrors;
	/** The full page load that followed, if any. */
	redirectedTo?: string;
}

/** The messages of a failed answer: the service's field messages, else its text on `field`. */
function failureErrors(failure: ApiFailure, field: string): FieldErrors {
	return Object.keys(failure.fieldErrors).length > 0 ? failure.fieldErrors : { [field]: failure.error };
}

/** Follows a `redirectTo` of the service with a full page load; only paths of this client. */
function followRedirect(redirectTo: unknown): string | undefined {
	if (typeof redirectTo !== 'string' || !redirectTo) return undefined;
	let destination = safeReturnTo(redirectTo, '/');
	if (isNative()) destination = nativeDestination(destination);
	fullPageLoad(destination);
	return destination;
}

async function afterSignIn(): Promise<void> {
	if (getPlatformKind() === 'mobile') {
		const { requestDeviceToken } = await import('./mobile');
		await requestDeviceToken();
	}
	await sendTimeZone();
}

export async function submitCredentials(mode: AuthMode, values: { email: string; password: string; returnTo?: string }): Promise<FlowResult> {
	const checked = validate(signInSchema, values);
	if (!checked.ok) return { errors: checked.errors };
	let answer: Awaited<ReturnType<typeof authApi.login>>;
	try {
		answer = mode === 'login' ? await authApi.login(checked.data) : await authApi.signup(checked.data);
	} catch (error) {
		console.error('Auth API error:', error);
		return { errors: { email: NETWORK_ERROR } };
	}
	if (!answer.ok) return { errors: failureErrors(answer, 'email') };
	if (mode === 'login') await afterSignIn();
	return { errors: {}, redirectedTo: followRedirect(answer.data.redirectTo) };
}

export async function submitVerification(values: { email: string; token: string }, onVerified: () => void): Promise<FlowResult> {
	const checked = validate(verifyEmailSchema, values);
	if (!checked.ok) return { errors: { token: checked.errors.token ?? checked.errors.email ?? '' } };
	let answer: Awaited<ReturnType<typeof authApi.verifyEmail>>;
	try {
		answer = await authApi.verifyEmail(checked.data.email, checked.data.token);
	} catch (error) {
		console.error('Auth API error:', error);
		return { errors: { token: NETWORK_ERROR } };
	}
	if (!answer.ok) {
		const errors = failureErrors(answer, 'token');
		// Every message of this form belongs under the code.
		return { errors: { token: errors.token ?? Object.values(errors)[0] ?? answer.error } };
	}
	onVerified();
	await afterSignIn();
	return { errors: {}, redirectedTo: followRedirect(answer.data.redirectTo) };
}

export type ResetOutcome =
	| { kind: 'invalid'; errors: FieldErrors }
	| { kind: 'failed'; errors: FieldErrors }
	| { kind: 'network'; errors: FieldErrors }
	| { kind: 'done'; redirectTo?: string };

/** Checks and sends the new password; the page shows the outcome and follows the redirect. */
export async function submitNewPassword(values: { token: string; password: string; confirmPassword: string }): Promise<ResetOutcome> {
	const checked = validate(resetPasswordSchema, values);
	if (!checked.ok) return { kind: 'invalid', errors: checked.errors };
	let answer: Awaited<ReturnType<typeof authApi.confirmReset>>;
	try {
		answer = await authApi.confirmReset(checked.data.token, checked.data.password, checked.data.confirmPassword);
	} catch (error) {
		console.error('Auth API error:', error);
		return { kind: 'network', errors: { password: NETWORK_ERROR } };
	}
	if (!answer.ok) return { kind: 'failed', errors: failureErrors(answer, 'password') };
	return { kind: 'done', redirectTo: answer.data.redirectTo };
}

export function goToRedirect(redirectTo: string | undefined): string | undefined {
	return followRedirect(redirectTo);
}

/** The reset-request dialog's send; resolves with the failure text, or null on success. */
export async function requestPasswordReset(email: string): Promise<string | null> {
	try {
		const answer = await authApi.resetPassword(email.trim());
		return answer.ok ? null : answer.error;
	} catch {
		return authEndpoints.resetPassword.failure;
	}
}

export async function resendCode(email: string): Promise<string | null> {
	try {
		const answer = await authApi.sendOtp(email);
		return answer.ok ? null : answer.error;
	} catch {
		return authEndpoints.sendOtp.failure;
	}
}
