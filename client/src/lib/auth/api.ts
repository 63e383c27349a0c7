/** The service's sign-in calls. Every one goes through serviceFetch. */
import { serviceFetch } from '$lib/platform';

export interface ServiceAnswer {
	success?: boolean;
	error?: string;
	message?: string;
	redirectTo?: string;
	returnTo?: string;
	form?: { errors?: Record<string, string[]> };
	[key: string]: unknown;
}

async function readAnswer(response: Response): Promise<ServiceAnswer> {
	const body: unknown = await response.json().catch(() => null);
	const answer: ServiceAnswer = body && typeof body === 'object' ? (body as ServiceAnswer) : {};
	// A failed status is a failure whatever the body says.
	if (!response.ok) answer.success = false;
	return answer;
}

async function post(path: string, body: unknown): Promise<ServiceAnswer> {
	const response = await serviceFetch(path, { method: 'POST', body: JSON.stringify(body ?? {}) });
	return readAnswer(response);
}

export type Credentials = { email: string; password: string; returnTo?: string };

export const authApi = {
	login: (form: Credentials) => post('/api/auth/login', form),
	signup: (form: Credentials) => post('/api/auth/signup', form),
	verifyEmail: (email: string, token: string) => post('/api/auth/verify-email', { email, token }),
	sendOtp: (email: string) => post('/api/auth/send-otp', { email }),
	resetPassword: (email: string) => post('/api/auth/reset-password', { email }),
	confirmReset: (token: string, password: string, confirmPassword: string) =>
		post('/api/auth/reset-password/confirm', { token, password, confirmPassword }),
	exchangeToken: (token: string) => post('/api/auth/exchange-token', { token }),
	deviceToken: () => post('/api/auth/device-token', {}),
	restoreSession: (deviceToken: string) => post('/api/auth/restore-session', { deviceToken }),
	async oauthInfo(): Promise<ServiceAnswer> {
		const response = await serviceFetch('/api/auth/oauth-info');
		if (!response.ok) throw new Error(`oauth-info answered ${response.status}`);
		return readAnswer(response);
	},
	async signout(): Promise<void> {
		const response = await serviceFetch('/api/auth/signout', { method: 'POST' });
		if (!response.ok) throw new Error(`signout answered ${response.status}`);
	},
	/** The system's time zone for the account; failures are of no interest to the caller. */
	async sendTimeZone(): Promise<void> {
		try {
			const timezone = Intl.DateTimeFormat().resolvedOptions().timeZone;
			if (timezone) await serviceFetch('/api/settings/timezone', { method: 'POST', body: JSON.stringify({ timezone }) });
		} catch {
			// Ignored: the account keeps its previous time zone.
		}
	}
};
