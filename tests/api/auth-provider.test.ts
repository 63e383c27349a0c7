/**
 * Provider sign-in against a certified OpenID provider (oidc-provider) on loopback, configured
 * as the "google" provider of the service.
 */
import { generateKeyPairSync } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import Provider from 'oidc-provider';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service.js';
import { GOOD_PASSWORD, freshEmail, get, post, sessionCookie, signUpVerified } from './auth-support.js';

interface Person {
	sub: string;
	email: string;
	email_verified: boolean;
	name: string;
	given_name: string;
	family_name: string;
}

const CLIENT_ID = 'brenso-test-client';
const CLIENT_SECRET = 'test-secret-' + Math.random().toString(36).slice(2);

let svc: RunningService;
let server: Server;
let issuer: string;
const people = new Map<string, Person>();
let nextPerson: Person;

function person(tag: string, verified = true): Person {
	const email = freshEmail(tag);
	return { sub: `sub-${email}`, email, email_verified: verified, name: `${tag} Example`, given_name: tag, family_name: 'Example' };
}

beforeAll(async () => {
	server = createServer();
	await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
	issuer = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
	svc = await startService({
		extraArgs: ['--google-issuer', issuer, '--google-client-id', CLIENT_ID],
		env: { BRENSO_GOOGLE_CLIENT_SECRET: CLIENT_SECRET }
	});
	const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
	const jwk = { ...privateKey.export({ format: 'jwk' }), kid: 'test-key', use: 'sig', alg: 'RS256' };
	const provider = new Provider(issuer, {
		clients: [
			{
				client_id: CLIENT_ID,
				client_secret: CLIENT_SECRET,
				redirect_uris: [`${svc.url}/auth/google/callback`],
				response_types: ['code'],
				grant_types: ['authorization_code']
			}
		],
		jwks: { keys: [jwk as any] },
		cookies: { keys: ['provider-cookie-key'] },
		conformIdTokenClaims: false,
		claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name', 'given_name', 'family_name'] },
		features: { devInteractions: { enabled: false } },
		findAccount: async (_ctx: unknown, sub: string) => {
			const p = people.get(sub);
			return p && { accountId: sub, claims: async () => ({ ...p }) };
		}
	} as any);
	const handle = provider.callback();
	// The sign-in screen of the provider: signs in whoever the test chose, with consent.
	server.on('request', async (req, res) => {
		if (req.url?.startsWith('/interaction/')) {
			try {
				const details = await provider.interactionDetails(req, res);
				people.set(nextPerson.sub, nextPerson);
				const grant = new provider.Grant({ accountId: nextPerson.sub, clientId: details.params.client_id as string });
				grant.addOIDCScope(String(details.params.scope));
				const grantId = await grant.save();
				await provider.interactionFinished(
					req,
					res,
					{ login: { accountId: nextPerson.sub }, consent: { grantId } },
					{ mergeWithLastSubmission: false }
				);
			} catch (e) {
				res.statusCode = 500;
				res.end(String(e));
			}
			return;
		}
		handle(req, res);
	});
});

afterAll(async () => {
	await svc?.stop();
	await new Promise((r) => server?.close(r));
});

interface Flow {
	callback: string; // the service callback URL the provider sent the browser to
	flowCookie: string; // the service's cookie for the flow
	authorizeUrl: URL;
}

/** Runs the browser's part: the service entry, then the provider's redirects, up to the callback. */
async function runProvider(entry: string, who: Person, cookie?: string): Promise<Flow> {
	nextPerson = who;
	const start = await fetch(svc.url + entry, { redirect: 'manual', headers: cookie ? { cookie } : {} });
	expect(start.status).toBe(302);
	const flowLine = start.headers.getSetCookie().find((c) => c.startsWith('brenso_oauth='))!;
	expect(flowLine).toMatch(/; Path=\/auth; Secure; HttpOnly; SameSite=Lax$/);
	let location = start.headers.get('location')!;
	const authorizeUrl = new URL(location);
	const jar = new Map<string, string>();
	for (let hops = 0; hops < 10 && !location.startsWith(svc.url); hops++) {
		const res = await fetch(new URL(location, issuer), {
			redirect: 'manual',
			headers: { cookie: [...jar].map(([k, v]) => `${k}=${v}`).join('; ') }
		});
		for (const line of res.headers.getSetCookie()) {
			const [pair] = line.split(';');
			const eq = pair!.indexOf('=');
			jar.set(pair!.slice(0, eq), pair!.slice(eq + 1));
		}
		location = res.headers.get('location') ?? '';
		if (!location) throw new Error(`provider stopped with ${res.status}: ${await res.text()}`);
	}
	return { callback: location, flowCookie: flowLine.split(';')[0]!, authorizeUrl };
}

async function finish(flow: Flow, url = flow.callback) {
	const res = await fetch(url, { redirect: 'manual', headers: { cookie: flow.flowCookie } });
	const cookies = res.headers.getSetCookie();
	const session = cookies.find((c) => c.startsWith('brenso_session=') && !c.startsWith('brenso_session=;'));
	return { status: res.status, location: res.headers.get('location'), session: session?.split(';')[0], text: await res.text() };
}

describe('provider sign-in on the web', () => {
	it('asks with PKCE, state and nonce, then signs in a new account and lands on returnTo', async () => {
		const alice = person('Alice');
		const flow = await runProvider('/auth/google?returnTo=%2Fprojects%3Ftab%3D1', alice);
		const q = flow.authorizeUrl.searchParams;
		expect(q.get('code_challenge_method')).toBe('S256');
		expect(q.get('code_challenge')).toMatch(/^[A-Za-z0-9_-]{43}$/);
		expect(q.get('state')).toMatch(/^[0-9a-f]{64}$/);
		expect(q.get('nonce')).toMatch(/^[0-9a-f]{64}$/);
		expect(q.get('redirect_uri')).toBe(`${svc.url}/auth/google/callback`);

		const done = await finish(flow);
		expect(done.status).toBe(302);
		expect(done.location).toBe('/projects?tab=1&fromOAuth=1');
		expect(done.session).toBeDefined();
		const info = await get(svc.url, '/api/auth/oauth-info', done.session);
		expect(info.body).toEqual({ success: true, google: { email: alice.email, name: alice.name }, microsoft: null });

		// The same callback again: the state is used up.
		const replay = await finish(flow);
		expect(replay.status).toBe(400);
		expect(replay.session).toBeUndefined();
		expect(replay.text).toContain('This sign-in link is no longer valid');
	});

	it('refuses a wrong state and a code used before', async () => {
		const bob = person('Bob');
		const flow = await runProvider('/auth/google', bob);
		const wrongState = new URL(flow.callback);
		wrongState.searchParams.set('state', 'f'.repeat(64));
		const wrong = await finish(flow, wrongState.toString());
		expect(wrong.status).toBe(400);
		expect(wrong.session).toBeUndefined();

		const ok = await finish(flow);
		expect(ok.status).toBe(302);
		expect(ok.session).toBeDefined();

		// A fresh flow (new state and verifier) carrying the old code: the provider refuses it.
		const second = await runProvider('/auth/google', bob);
		const replayed = new URL(second.callback);
		replayed.searchParams.set('code', new URL(flow.callback).searchParams.get('code')!);
		const refused = await finish(second, replayed.toString());
		expect(refused.status).toBe(400);
		expect(refused.session).toBeUndefined();
		expect(refused.text).toContain('We could not complete the sign-in with Google');
	});

	it('links a verified provider address to the existing password account', async () => {
		const carol = person('Carol');
		const password = await signUpVerified(svc.url, svc.dataDir, carol.email.toUpperCase());
		expect(password).toBeDefined();
		const done = await finish(await runProvider('/auth/google', carol));
		expect(done.status).toBe(302);
		const info = await get(svc.url, '/api/auth/oauth-info', done.session);
		expect(info.body.google).toEqual({ email: carol.email, name: carol.name });
		// Still one account: the password signs in to it, and it sees the link too.
		const login = await post(svc.url, '/api/auth/login', { email: carol.email, password: GOOD_PASSWORD });
		expect((await get(svc.url, '/api/auth/oauth-info', sessionCookie(login))).body.google.email).toBe(carol.email);
	});

	it('refuses an address the provider has not verified', async () => {
		const done = await finish(await runProvider('/auth/google', person('Dave', false)));
		expect(done.status).toBe(400);
		expect(done.session).toBeUndefined();
		expect(done.text).toContain('email address is not verified');
	});
});

describe('provider sign-in for the apps', () => {
	it('sends the browser to the native callback with a one-time token', async () => {
		const erin = person('Erin');
		const flow = await runProvider('/auth/google?returnTo=%2Fprojects&native=1&platform=desktop', erin);
		const done = await finish(flow);
		expect(done.status).toBe(302);
		expect(done.session).toBeUndefined();
		const target = new URL(done.location!, svc.url);
		expect(target.pathname).toBe('/auth/native-callback');
		expect(target.searchParams.get('returnTo')).toBe('/projects');
		expect(target.searchParams.get('platform')).toBe('desktop');
		const token = target.searchParams.get('token')!;

		const exchanged = await post(svc.url, '/api/auth/exchange-token', { token });
		expect(exchanged.body).toEqual({ success: true, returnTo: '/projects' });
		expect((await get(svc.url, '/api/auth/oauth-info', sessionCookie(exchanged))).body.google.email).toBe(erin.email);
		const again = await post(svc.url, '/api/auth/exchange-token', { token });
		expect(again.status).toBe(400);
		expect(again.body.error).toBe('Invalid or expired sign-in token');
	});

	it('keeps returnTo safe on the way through', async () => {
		const flow = await runProvider('/auth/google?returnTo=%2F%2Fevil.example&native=1', person('Frank'));
		const target = new URL((await finish(flow)).location!, svc.url);
		expect(target.searchParams.get('returnTo')).toBe('/');
		expect(target.searchParams.get('platform')).toBe('mobile');
	});
});
