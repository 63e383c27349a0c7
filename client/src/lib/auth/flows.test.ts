import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NETWORK_ERROR, submitCredentials, submitNewPassword, submitVerification } from './flows';
import { pageLoader } from './navigation';

interface Sent {
	url: string;
	body: unknown;
}

let sent: Sent[];
let loads: string[];

function answerWith(byPath: Record<string, { status?: number; body: unknown } | Error>) {
	vi.stubGlobal('fetch', async (url: string, init: RequestInit) => {
		sent.push({ url, body: init.body ? JSON.parse(String(init.body)) : undefined });
		const answer = byPath[url] ?? { status: 404, body: { error: 'Not found' } };
		if (answer instanceof Error) throw answer;
		return new Response(JSON.stringify(answer.body), { status: answer.status ?? 200 });
	});
}

beforeEach(() => {
	sent = [];
	loads = [];
	vi.spyOn(pageLoader, 'load').mockImplementation((url) => void loads.push(url));
	vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => vi.restoreAllMocks());

const GOOD = { email: 'pm@example.com', password: 'Abcdefg1!', returnTo: '/projects/1' };

describe('sign-in and sign-up', () => {
	it('signs in, sends the time zone and loads redirectTo', async () => {
		answerWith({
			'/api/auth/login': { body: { success: true, redirectTo: '/projects/1' } },
			'/api/settings/timezone': { status: 500, body: { error: 'ignored' } }
		});
		const result = await submitCredentials('login', GOOD);
		expect(result).toEqual({ errors: {}, redirectedTo: '/projects/1' });
		expect(sent.map((s) => s.url)).toEqual(['/api/auth/login', '/api/settings/timezone']);
		expect(sent[0]!.body).toEqual(GOOD);
		expect(sent[1]!.body).toEqual({ timezone: Intl.DateTimeFormat().resolvedOptions().timeZone });
		expect(loads).toEqual(['/projects/1']);
	});

	it('signs up without the time zone and follows the redirect to the verification page', async () => {
		answerWith({
			'/api/auth/signup': { body: { success: true, redirectTo: '/auth/verify-email?email=pm%40example.com' } }
		});
		await submitCredentials('signup', GOOD);
		expect(sent.map((s) => s.url)).toEqual(['/api/auth/signup']);
		expect(loads).toEqual(['/auth/verify-email?email=pm%40example.com']);
	});

	it('sends nothing for an invalid form', async () => {
		answerWith({});
		const result = await submitCredentials('login', { email: 'x', password: 'short' });
		expect(result.errors).toEqual({ email: 'Invalid email address', password: 'Password must be at least 8 characters' });
		expect(sent).toEqual([]);
	});

	it.each([
		[
			'field messages go to their fields',
			{ status: 400, body: { success: false, form: { errors: { password: ['Too common', 'x'] } } } },
			{ password: 'Too common' }
		],
		[
			'error goes to the e-mail field',
			{ status: 401, body: { success: false, error: 'Invalid email or password' } },
			{ email: 'Invalid email or password' }
		],
		['a failed status fails even without success', { status: 429, body: { error: 'Too many attempts' } }, { email: 'Too many attempts' }],
		['a network failure', new TypeError('Failed to fetch'), { email: NETWORK_ERROR }]
	])('%s', async (_name, answer, errors) => {
		answerWith({ '/api/auth/login': answer });
		const result = await submitCredentials('login', GOOD);
		expect(result).toEqual({ errors });
		expect(loads).toEqual([]);
		expect(sent).toHaveLength(1);
	});

	it('stays on the page for success without redirectTo, and never leaves the client', async () => {
		answerWith({ '/api/auth/login': { body: { success: true } } });
		expect(await submitCredentials('login', GOOD)).toEqual({ errors: {}, redirectedTo: undefined });
		answerWith({ '/api/auth/login': { body: { success: true, redirectTo: 'https://evil.example/' } } });
		await submitCredentials('login', GOOD);
		expect(loads).toEqual(['/']);
	});
});

describe('verification', () => {
	it('verifies, reports it and goes on', async () => {
		answerWith({ '/api/auth/verify-email': { body: { success: true, redirectTo: '/' } } });
		const verified = vi.fn();
		await submitVerification({ email: 'pm@example.com', token: '123456' }, verified);
		expect(verified).toHaveBeenCalledOnce();
		expect(loads).toEqual(['/']);
	});

	it('puts every failure under the code', async () => {
		answerWith({ '/api/auth/verify-email': { status: 400, body: { success: false, error: 'Invalid or expired code' } } });
		expect(await submitVerification({ email: 'pm@example.com', token: '123456' }, vi.fn())).toEqual({
			errors: { token: 'Invalid or expired code' }
		});
		expect(await submitVerification({ email: 'pm@example.com', token: '123' }, vi.fn())).toEqual({
			errors: { token: 'Verification code must be 6 digits' }
		});
	});
});

describe('new password', () => {
	it('returns the field errors of the service and the network failure on the password', async () => {
		answerWith({
			'/api/auth/reset-password/confirm': { status: 400, body: { success: false, error: 'This reset link has expired' } }
		});
		const values = { token: 'tok', password: 'Abcdefg1', confirmPassword: 'Abcdefg1' };
		expect(await submitNewPassword(values)).toEqual({ kind: 'failed', errors: { password: 'This reset link has expired' } });
		answerWith({ '/api/auth/reset-password/confirm': new TypeError('Failed to fetch') });
		expect(await submitNewPassword(values)).toEqual({ kind: 'network', errors: { password: NETWORK_ERROR } });
	});
});
