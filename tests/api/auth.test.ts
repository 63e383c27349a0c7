import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Agent } from '../support/agent';
import { startService, type RunningService } from '../support/service.js';
import { GOOD_PASSWORD, freshEmail, get, lastCode, lastResetToken, outbox, post, sessionCookie, signUpVerified } from './auth-support.js';

/** The text every refused form carries beside its field messages. */
const FORM_ERROR = 'Please correct the highlighted fields';

let svc: RunningService;
let base: string;

beforeAll(async () => {
	// Every call here comes from one address; the per-address limit has a test of its own.
	svc = await startService({ env: { BRENSO_AUTH_CLIENT_BURST: '1000' } });
	base = svc.url;
});
afterAll(async () => {
	await svc?.stop();
});

describe('sign-up, verification and sessions', () => {
	it('signs up, verifies with the mailed code, and the session works until sign-out', async () => {
		const ada = new Agent(base);
		const email = freshEmail('Ada');
		const up = await ada.auth.signup({ email, password: GOOD_PASSWORD, returnTo: '/projects?tab=2' });
		const verifyPage = `/auth/verify-email?email=${encodeURIComponent(email)}`;
		expect(up).toMatchObject({ ok: true, data: { redirectTo: verifyPage } });
		expect(ada.cookie).toBe('');
		expect(svc.output().stdout).toMatch(new RegExp(`mail to ${email.replace(/\./g, '\\.')}: verification code \\d{6}`));

		// Not yet verified: the password alone does not sign in.
		expect(await ada.auth.login({ email, password: GOOD_PASSWORD })).toMatchObject({ ok: true, data: { verified: false, redirectTo: verifyPage } });
		expect(ada.cookie).toBe('');

		const code = await lastCode(svc.dataDir, email);
		// The address is compared without regard to letter case.
		expect(await ada.auth.verifyEmail(email.toUpperCase(), code)).toMatchObject({ ok: true, data: { redirectTo: '/projects?tab=2' } });
		const line = ada.last!.setCookies.find((c) => c.startsWith('brenso_session='))!;
		expect(line).toMatch(/^brenso_session=[0-9a-f]{64}; Max-Age=\d+; Path=\/; Secure; HttpOnly; SameSite=Lax$/);
		const cookie = ada.cookie;

		expect(await ada.auth.oauthInfo()).toEqual({ ok: true, data: { google: null, microsoft: null } });
		expect((await ada.auth.setTimeZone('Europe/Paris')).ok).toBe(true);

		// The code is single-use.
		expect(await ada.auth.verifyEmail(email, code)).toMatchObject({ ok: false, status: 400 });

		// A second sign-in gets a different token; both sessions live until each is signed out.
		const again = new Agent(base);
		expect(await again.auth.login({ email: email.toLowerCase(), password: GOOD_PASSWORD })).toMatchObject({ ok: true, data: { redirectTo: '/' } });
		expect(again.cookie).not.toBe(cookie);

		expect((await ada.auth.signout()).ok).toBe(true);
		expect(ada.last!.setCookies.join('\n')).toMatch(/brenso_session=; Max-Age=0/);
		expect(ada.cookie).toBe('');
		const after = await get(base, '/api/auth/oauth-info', cookie);
		expect(after.status).toBe(401);
		expect(after.body).toEqual({ success: false, error: 'Not signed in' });
		expect((await again.auth.oauthInfo()).ok).toBe(true);
	});

	it('refuses bad sign-up input with the form messages and writes nothing', async () => {
		const email = freshEmail('bad');
		const cases: [unknown, Record<string, string[]>][] = [
			[{ email: 'not-an-address', password: GOOD_PASSWORD }, { email: ['Invalid email address'] }],
			[
				{ email, password: 'short' },
				{
					password: [
						'Password must be at least 8 characters',
						'Password must contain at least one uppercase letter',
						'Password must contain at least one number',
						'Password must contain at least one special character'
					]
				}
			],
			[{ email, password: 'lowercase1!' }, { password: ['Password must contain at least one uppercase letter'] }],
			[{ email, password: 'UPPERCASE1!' }, { password: ['Password must contain at least one lowercase letter'] }],
			[{ email, password: 'NoDigits!!' }, { password: ['Password must contain at least one number'] }],
			[{ email, password: 'NoSpecial1' }, { password: ['Password must contain at least one special character'] }]
		];
		for (const [body, errors] of cases) {
			const r = await post(base, '/api/auth/signup', body);
			expect(r.status, JSON.stringify(body)).toBe(400);
			expect(r.body).toEqual({ success: false, error: FORM_ERROR, form: { errors } });
		}
		expect((await outbox(svc.dataDir)).filter((m) => m.to === email)).toHaveLength(0);
		expect((await post(base, '/api/auth/login', { email, password: 'NoSpecial1' })).body.error).toBe('Invalid email or password');
		expect((await post(base, '/api/auth/signup', '[1,2]')).status).toBe(400);
	});

	it('refuses a second account for a verified address, in any letter case', async () => {
		const email = freshEmail('Twice');
		await signUpVerified(base, svc.dataDir, email);
		const r = await post(base, '/api/auth/signup', { email: email.toUpperCase(), password: GOOD_PASSWORD });
		expect(r.status).toBe(409);
		expect(r.body.form.errors.email).toEqual(['An account with this email already exists']);
	});

	it('refuses wrong codes, and voids the code after five wrong tries', async () => {
		const email = freshEmail('codes');
		await post(base, '/api/auth/signup', { email, password: GOOD_PASSWORD });
		const code = await lastCode(svc.dataDir, email);
		const wrong = code === '000000' ? '111111' : '000000';

		const format = await post(base, '/api/auth/verify-email', { email, token: '12ab' });
		expect(format.body).toEqual({ success: false, error: FORM_ERROR, form: { errors: { token: ['Verification code must be 6 digits'] } } });
		const unknown = await post(base, '/api/auth/verify-email', { email: freshEmail('nobody'), token: code });
		expect(unknown.status).toBe(400);
		expect(unknown.body.error).toBe('Invalid or expired verification code');

		for (let i = 0; i < 4; i++) {
			const r = await post(base, '/api/auth/verify-email', { email, token: wrong });
			expect(r.status).toBe(400);
			expect(r.body.error).toBe('Invalid or expired verification code');
		}
		const fifth = await post(base, '/api/auth/verify-email', { email, token: wrong });
		expect(fifth.status).toBe(429);
		expect(fifth.body.error).toBe('Too many wrong codes. Please request a new code.');
		// The right code no longer works; a new one does.
		expect((await post(base, '/api/auth/verify-email', { email, token: code })).status).toBe(400);
		expect((await post(base, '/api/auth/send-otp', { email })).body.success).toBe(true);
		const fresh = await lastCode(svc.dataDir, email);
		const ok = await post(base, '/api/auth/verify-email', { email, token: fresh });
		expect(ok.status).toBe(200);
		expect(sessionCookie(ok)).toBeDefined();
	});
});

describe('password sign-in', () => {
	it('answers unknown addresses and wrong passwords alike, then throttles', async () => {
		const email = freshEmail('throttle');
		await signUpVerified(base, svc.dataDir, email);
		const guest = new Agent(base);
		const refused = { ok: false, status: 400, error: 'Invalid email or password', fieldErrors: {} };
		expect(await guest.auth.login({ email: freshEmail('ghost'), password: GOOD_PASSWORD })).toEqual(refused);
		expect(await guest.auth.login({ email, password: 'Wrong!pass1' })).toEqual(refused);
		expect(guest.cookie).toBe('');
		for (let i = 0; i < 4; i++) await guest.auth.login({ email, password: 'Wrong!pass1' });
		// Five failures in a row: the account waits a few seconds before any password is checked,
		// the right one included; it is a short delay, not a lock-out.
		const blocked = await guest.auth.login({ email: email.toUpperCase(), password: GOOD_PASSWORD });
		expect(blocked).toMatchObject({ ok: false, status: 429, fieldErrors: {} });
		expect(!blocked.ok && blocked.error).toMatch(/^Too many failed sign-in attempts\. Please wait \d+ seconds? and try again\.$/);
		const wait = Number(guest.last!.headers.get('retry-after'));
		expect(wait).toBeGreaterThan(0);
		expect(wait).toBeLessThanOrEqual(60);
		expect(guest.cookie).toBe('');
	});

	it('limits failed sign-ins per client address, wherever they are aimed', async () => {
		const strict = await startService({ extraArgs: ['--auth-client-burst', '3', '--auth-client-per-minute', '1'] });
		try {
			const statuses = [];
			for (let i = 0; i < 5; i++)
				statuses.push((await post(strict.url, '/api/auth/login', { email: freshEmail(`spray${i}`), password: 'Summer2024!' })).status);
			expect(statuses).toEqual([400, 400, 400, 429, 429]);
			const refused = await post(strict.url, '/api/auth/login', { email: freshEmail('spray'), password: 'Summer2024!' });
			expect(refused.body).toEqual({ success: false, error: 'Too many attempts from your network. Please wait a moment and try again.' });
			expect(Number(refused.headers.get('retry-after'))).toBeGreaterThan(0);
		} finally {
			await strict.stop();
		}
	});

	it('keeps only safe return paths', async () => {
		const email = freshEmail('return');
		await signUpVerified(base, svc.dataDir, email);
		const cases: [string, string][] = [
			['/projects/7?tab=files#top', '/projects/7?tab=files#top'],
			['//evil.example/x', '/'],
			['/\\evil.example', '/'],
			['javascript:alert(1)', '/'],
			['/JavaScript:alert(1)', '/'],
			['///data:text/html,x', '/'],
			['/vbscript:x', '/'],
			['https://evil.example/', '/'],
			['', '/']
		];
		for (const [returnTo, expected] of cases) {
			const r = await new Agent(base).auth.login({ email, password: GOOD_PASSWORD, returnTo });
			expect(r.ok && r.data.redirectTo, returnTo).toBe(expected);
		}
	});

	it('answers 401 in JSON for signed-in calls without a valid session', async () => {
		for (const cookie of [undefined, 'brenso_session=' + 'a'.repeat(64), 'brenso_session=garbage']) {
			const r = await post(base, '/api/settings/timezone', { timezone: 'UTC' }, cookie);
			expect(r.status).toBe(401);
			expect(r.body).toEqual({ success: false, error: 'Not signed in' });
		}
	});

	it('checks time-zone names', async () => {
		const cookie = await signUpVerified(base, svc.dataDir, freshEmail('tz'));
		for (const timezone of ['America/Argentina/Buenos_Aires', 'UTC', 'Asia/Kolkata']) {
			expect((await post(base, '/api/settings/timezone', { timezone }, cookie)).status, timezone).toBe(200);
		}
		for (const timezone of ['', '../../etc/passwd', 'Europe/Paris; DROP TABLE users', 42]) {
			const r = await post(base, '/api/settings/timezone', { timezone }, cookie);
			expect(r.status, String(timezone)).toBe(400);
			expect(r.body.error).toBe('Invalid time zone');
		}
	});
});

describe('password reset', () => {
	it('answers the same for unknown addresses and mails a single-use link for known ones', async () => {
		const email = freshEmail('reset');
		const oldSession = await signUpVerified(base, svc.dataDir, email);
		const before = (await outbox(svc.dataDir)).length;
		const visitor = new Agent(base);
		const ghost = await visitor.auth.resetPassword(freshEmail('ghost'));
		expect(ghost.ok).toBe(true);
		expect(await visitor.auth.resetPassword(email)).toEqual(ghost);
		expect((await outbox(svc.dataDir)).length).toBe(before + 1);

		const token = await lastResetToken(svc.dataDir, email);
		const badForms: [unknown, Record<string, string[]>][] = [
			[
				{ token, password: 'short', confirmPassword: 'short' },
				{
					password: [
						'Password must be at least 8 characters',
						'Password must contain at least one uppercase letter',
						'Password must contain at least one number'
					]
				}
			],
			[{ token, password: 'NewPass123', confirmPassword: 'NewPass124' }, { confirmPassword: ["Passwords don't match"] }]
		];
		for (const [body, errors] of badForms) {
			const { token: sent, password, confirmPassword } = body as { token: string; password: string; confirmPassword: string };
			const r = await visitor.auth.confirmReset(sent, password, confirmPassword);
			const first = Object.fromEntries(Object.entries(errors).map(([field, messages]) => [field, messages[0]]));
			expect(r).toEqual({ ok: false, status: 400, error: FORM_ERROR, fieldErrors: first });
			expect(visitor.last!.body).toEqual({ success: false, error: FORM_ERROR, form: { errors } });
		}
		expect(await visitor.auth.confirmReset('f'.repeat(64), 'NewPass123', 'NewPass123')).toMatchObject({
			ok: false,
			status: 400,
			error: 'This reset link is invalid or has expired'
		});

		// No special character needed here, unlike at sign-up.
		expect(await visitor.auth.confirmReset(token, 'NewPass123', 'NewPass123')).toMatchObject({ ok: true, data: { redirectTo: '/auth' } });
		expect(await visitor.auth.confirmReset(token, 'Other123x', 'Other123x')).toMatchObject({ ok: false, status: 400 });

		expect((await get(base, '/api/auth/oauth-info', oldSession)).status).toBe(401);
		expect((await post(base, '/api/auth/login', { email, password: GOOD_PASSWORD })).status).toBe(400);
		expect((await post(base, '/api/auth/login', { email, password: 'NewPass123' })).status).toBe(200);
	});

	it('throttles reset requests per address, known or not', async () => {
		for (const email of [freshEmail('many'), freshEmail('ghost')]) {
			if (email.startsWith('many')) await signUpVerified(base, svc.dataDir, email);
			const statuses = [];
			for (let i = 0; i < 6; i++) statuses.push((await post(base, '/api/auth/reset-password', { email })).status);
			expect(statuses).toEqual([200, 200, 200, 200, 200, 429]);
		}
	});
});

describe('app tokens', () => {
	it('rotates device tokens and refuses a used one', async () => {
		const phone = new Agent(base);
		const email = freshEmail('device');
		await phone.auth.signup({ email, password: GOOD_PASSWORD });
		await phone.auth.verifyEmail(email, await lastCode(svc.dataDir, email));
		const issued = await phone.auth.deviceToken();
		if (!issued.ok) throw new Error(issued.error);
		const first = issued.data.deviceToken;

		const restarted = new Agent(base);
		const restored = await restarted.auth.restoreSession(first);
		if (!restored.ok) throw new Error(restored.error);
		const next = restored.data.newDeviceToken!;
		expect(next).toMatch(/^[0-9a-f]{64}$/);
		expect(next).not.toBe(first);
		expect((await restarted.auth.oauthInfo()).ok).toBe(true);

		const replay = await new Agent(base).auth.restoreSession(first);
		expect(replay).toEqual({ ok: false, status: 401, error: 'Invalid or expired device token', fieldErrors: {} });
		expect((await new Agent(base).auth.restoreSession(next)).ok).toBe(true);
		expect(await new Agent(base).auth.deviceToken()).toMatchObject({ ok: false, status: 401 });
	});

	it('refuses unknown sign-in tokens', async () => {
		for (const token of ['', 'abc', 'f'.repeat(64)]) {
			const r = await post(base, '/api/auth/exchange-token', { token });
			expect(r.status).toBe(400);
			expect(r.body).toEqual({ success: false, error: 'Invalid or expired sign-in token' });
		}
	});

	it('shows an error page for a provider that is not set up', async () => {
		const res = await fetch(`${base}/auth/google?returnTo=/dashboard`, { redirect: 'manual' });
		expect(res.status).toBe(404);
		expect(res.headers.get('content-type')).toMatch(/text\/html/);
		expect(await res.text()).toContain('Sign-in with Google is not set up on this server.');
		// The client's own pages under /auth stay the client's.
		expect((await fetch(`${base}/auth/verify-email?email=a%40b.co`)).status).toBe(200);
	});
});

describe('stored secrets', () => {
	// Reads the SQLite file; a run against PostgreSQL (BRENSO_DATABASE_URL) has none.
	it.skipIf(Boolean(process.env.BRENSO_DATABASE_URL))(
		'keeps no password, session token, device token or code in the clear in the database',
		async () => {
			const email = freshEmail('secret');
			const password = 'Unmistak4ble!Secret';
			const cookie = await signUpVerified(base, svc.dataDir, email, password);
			const token = cookie.split('=')[1]!;
			const device = (await post(base, '/api/auth/device-token', {}, cookie)).body.deviceToken as string;
			await post(base, '/api/auth/reset-password', { email });
			const reset = await lastResetToken(svc.dataDir, email);
			const files = (await readdir(svc.dataDir)).filter((n) => n.startsWith('brenso.db'));
			expect(files).toContain('brenso.db');
			const bytes = Buffer.concat(await Promise.all(files.map((f) => readFile(join(svc.dataDir, f)))));
			expect(bytes.includes(Buffer.from(email))).toBe(true); // the scan does see the database's text
			for (const secret of [password, token, device, reset]) expect(bytes.includes(Buffer.from(secret)), secret).toBe(false);
		}
	);
});

describe('lifetimes', () => {
	let short: RunningService;
	beforeAll(async () => {
		short = await startService({
			extraArgs: ['--auth-client-burst', '1000', '--code-ttl', '1s', '--reset-ttl', '1s', '--session-idle', '2s', '--session-max', '1h']
		});
	});
	afterAll(async () => {
		await short?.stop();
	});

	it('lets codes, reset links and idle sessions expire', async () => {
		const email = freshEmail('expiry');
		await post(short.url, '/api/auth/signup', { email, password: GOOD_PASSWORD });
		const code = await lastCode(short.dataDir, email);
		await new Promise((r) => setTimeout(r, 1300));
		const late = await post(short.url, '/api/auth/verify-email', { email, token: code });
		expect(late.status).toBe(400);
		expect(late.body.error).toBe('Invalid or expired verification code');

		await post(short.url, '/api/auth/send-otp', { email });
		const cookie = sessionCookie(await post(short.url, '/api/auth/verify-email', { email, token: await lastCode(short.dataDir, email) }))!;
		expect((await get(short.url, '/api/auth/oauth-info', cookie)).status).toBe(200);

		await post(short.url, '/api/auth/reset-password', { email });
		const token = await lastResetToken(short.dataDir, email);
		await new Promise((r) => setTimeout(r, 2300));
		const reset = await post(short.url, '/api/auth/reset-password/confirm', { token, password: 'NewPass123', confirmPassword: 'NewPass123' });
		expect(reset.status).toBe(400);
		// Idle for longer than the idle lifetime: the session is gone.
		expect((await get(short.url, '/api/auth/oauth-info', cookie)).status).toBe(401);
	});
});
