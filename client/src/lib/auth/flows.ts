/** The password sign-in, sign-up, verification and reset flows, apart from their pages. */
import { getPlatformKind, isNative } from '$lib/platform';
import { authApi, type ServiceAnswer } from './api';
import { fullPageLoad } from './navigation';
import { nativeDestination, safeReturnTo } from './return-to';
import { firstFormErrors, resetPasswordSchema, signInSchema, validate, verifyEmailSchema, type FieldErrors } from './schemas';

export type AuthMode = 'login' | 'signup';

export const NETWORK_ERROR = 'Network error. Please try again.';

export interface FlowResult {
	/** Messages to show under the fields; empty when the flow went on. */
	errors: FieldErrors;
	/** The full page load that followed, if any. */
	redirectedTo?: string;
}

/** The service's errors of a failed answer: its field messages, or its `error` on `fallbackField`. */
export function answerErrors(answer: ServiceAnswer, fallbackField: string, fallbackText: string): FieldErrors {
	const fields = firstFormErrors(answer.form?.errors);
	if (Object.keys(fields).length > 0) return fields;
	return { [fallbackField]: typeof answer.error === 'string' && answer.error ? answer.error : fallbackText };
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
	await authApi.sendTimeZone();
}

export async function submitCredentials(mode: AuthMode, values: { email: string; password: string; returnTo?: string }): Promise<FlowResult> {
	const checked = validate(signInSchema, values);
	if (!checked.ok) return { errors: checked.errors };
	let answer: ServiceAnswer;
	try {
		answer = mode === 'login' ? await authApi.login(checked.data) : await authApi.signup(checked.data);
	} catch (error) {
		console.error('Auth API error:', error);
		return { errors: { email: NETWORK_ERROR } };
	}
	if (!answer.success) {
		return { errors: answerErrors(answer, 'email', mode === 'login' ? 'Failed to log in' : 'Failed to sign up') };
	}
	if (mode === 'login') await afterSignIn();
	return { errors: {}, redirectedTo: followRedirect(answer.redirectTo) };
}

export async function submitVerification(values: { email: string; token: string }, onVerified: () => void): Promise<FlowResult> {
	const checked = validate(verifyEmailSchema, values);
	if (!checked.ok) return { errors: { token: checked.errors.token ?? checked.errors.email ?? '' } };
	let answer: ServiceAnswer;
	try {
		answer = await authApi.verifyEmail(checked.data.email, checked.data.token);
	} catch (error) {
		console.error('Auth API error:', error);
		return { errors: { token: NETWORK_ERROR } };
	}
	if (!answer.success) {
		const errors = answerErrors(answer, 'token', 'Failed to verify email');
		// Every message of this form belongs under the code.
		const first = errors.token ?? Object.values(errors)[0] ?? 'Failed to verify email';
		return { errors: { token: first } };
	}
	onVerified();
	await afterSignIn();
	return { errors: {}, redirectedTo: followRedirect(answer.redirectTo) };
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
	let answer: ServiceAnswer;
	try {
		answer = await authApi.confirmReset(checked.data.token, checked.data.password, checked.data.confirmPassword);
	} catch (error) {
		console.error('Auth API error:', error);
		return { kind: 'network', errors: { password: NETWORK_ERROR } };
	}
	if (!answer.success) return { kind: 'failed', errors: answerErrors(answer, 'password', 'Failed to reset password') };
	return { kind: 'done', redirectTo: typeof answer.redirectTo === 'string' ? answer.redirectTo : undefined };
}

export function goToRedirect(redirectTo: string | undefined): string | undefined {
	return followRedirect(redirectTo);
}

/** The reset-request dialog's send; resolves with the failure text, or null on success. */
export async function requestPasswordReset(email: string): Promise<string | null> {
	const fallback = 'Failed to send reset password email';
	try {
		const answer = await authApi.resetPassword(email.trim());
		if (answer.success === false) return typeof answer.error === 'string' && answer.error ? answer.error : fallback;
		return null;
	} catch {
		return fallback;
	}
}

export async function resendCode(email: string): Promise<string | null> {
	const fallback = 'Failed to resend verification code';
	try {
		const answer = await authApi.sendOtp(email);
		if (answer.success === false) return typeof answer.error === 'string' && answer.error ? answer.error : fallback;
		return null;
	} catch {
		return fallback;
	}
}
