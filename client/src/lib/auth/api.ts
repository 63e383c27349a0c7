/** The service's sign-in calls. */
import { z } from 'zod';
import { call, commandAnswer, endpoint, type Transport } from '$lib/api/core';

const redirectAnswer = commandAnswer.extend({
	redirectTo: z.string().optional(),
	/** Sign-in with the right password for an address that is not verified yet. */
	verified: z.boolean().optional()
});

const providerAccount = z.object({ email: z.string(), name: z.string().nullish() }).nullish();

export const authEndpoints = {
	login: endpoint('POST', '/api/auth/login', redirectAnswer, 'Failed to log in'),
	signup: endpoint('POST', '/api/auth/signup', redirectAnswer, 'Failed to sign up'),
	verifyEmail: endpoint('POST', '/api/auth/verify-email', redirectAnswer, 'Failed to verify email'),
	sendOtp: endpoint('POST', '/api/auth/send-otp', commandAnswer, 'Failed to resend verification code'),
	resetPassword: endpoint('POST', '/api/auth/reset-password', commandAnswer, 'Failed to send reset password email'),
	confirmReset: endpoint('POST', '/api/auth/reset-password/confirm', redirectAnswer, 'Failed to reset password'),
	exchangeToken: endpoint('POST', '/api/auth/exchange-token', commandAnswer.extend({ returnTo: z.string().optional() }), 'Failed to sign in'),
	deviceToken: endpoint('POST', '/api/auth/device-token', z.object({ deviceToken: z.string() }), 'Failed to obtain device token'),
	restoreSession: endpoint('POST', '/api/auth/restore-session', z.object({ newDeviceToken: z.string().optional() }), 'Failed to restore session'),
	oauthInfo: endpoint('GET', '/api/auth/oauth-info', z.object({ google: providerAccount, microsoft: providerAccount }), 'Failed to fetch OAuth info'),
	signout: endpoint('POST', '/api/auth/signout', commandAnswer, 'Failed to sign out'),
	timeZone: endpoint('POST', '/api/settings/timezone', commandAnswer, 'Failed to save the time zone')
};

export type Credentials = { email: string; password: string; returnTo?: string };

/** The calls over a given transport; the client uses `authApi`, tests bring their own. */
export function authCalls(send?: Transport) {
	const e = authEndpoints;
	return {
		login: (form: Credentials) => call(e.login, { body: form, send }),
		signup: (form: Credentials) => call(e.signup, { body: form, send }),
		verifyEmail: (email: string, token: string) => call(e.verifyEmail, { body: { email, token }, send }),
		sendOtp: (email: string) => call(e.sendOtp, { body: { email }, send }),
		resetPassword: (email: string) => call(e.resetPassword, { body: { email }, send }),
		confirmReset: (token: string, password: string, confirmPassword: string) =>
			call(e.confirmReset, { body: { token, password, confirmPassword }, send }),
		exchangeToken: (token: string) => call(e.exchangeToken, { body: { token }, send }),
		deviceToken: () => call(e.deviceToken, { body: {}, send }),
		restoreSession: (deviceToken: string) => call(e.restoreSession, { body: { deviceToken }, send }),
		oauthInfo: () => call(e.oauthInfo, { send }),
		signout: () => call(e.signout, { send }),
		setTimeZone: (timezone: string) => call(e.timeZone, { body: { timezone }, send })
	};
}

export const authApi = authCalls();

/** Tells the service the system's time zone for the account; failures are of no interest here. */
export async function sendTimeZone(): Promise<void> {
	try {
		const timezone = Intl.DateTimeFormat().resolvedOptions().timeZone;
		if (timezone) await authApi.setTimeZone(timezone);
	} catch {
		// Ignored: the account keeps its previous time zone.
	}
}
