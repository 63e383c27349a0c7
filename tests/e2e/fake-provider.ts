/**
 * A real OpenID provider (oidc-provider) on loopback for the browser tests, standing in for Google.
 * Its sign-in screen signs in whoever the test named last, with consent, without showing a page.
 */
import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import Provider from 'oidc-provider';

export interface ProviderPerson {
	sub: string;
	email: string;
	email_verified: boolean;
	name: string;
	given_name: string;
	family_name: string;
}

export interface FakeProvider {
	issuer: string;
	clientId: string;
	clientSecret: string;
	/** Registers the service's callback address; call once the service is up. */
	register(redirectUri: string): void;
	/** Who the next sign-in at the provider is. */
	signInAs(person: ProviderPerson): void;
	close(): Promise<void>;
}

export async function startFakeProvider(): Promise<FakeProvider> {
	const server: Server = createServer();
	await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
	const issuer = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
	const clientId = 'brenso-e2e';
	const clientSecret = randomBytes(18).toString('hex');
	const people = new Map<string, ProviderPerson>();
	let next: ProviderPerson | undefined;
	let provider: Provider | undefined;

	const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
	const signingKey = { ...privateKey.export({ format: 'jwk' }), kid: 'e2e', use: 'sig', alg: 'RS256' };

	server.on('request', async (req, res) => {
		if (!provider) {
			res.statusCode = 503;
			res.end('provider not ready');
			return;
		}
		if (req.url?.startsWith('/interaction/') && next) {
			try {
				const details = await provider.interactionDetails(req, res);
				const who = next;
				people.set(who.sub, who);
				const grant = new provider.Grant({ accountId: who.sub, clientId: String(details.params.client_id) });
				grant.addOIDCScope(String(details.params.scope));
				const grantId = await grant.save();
				await provider.interactionFinished(req, res, { login: { accountId: who.sub }, consent: { grantId } }, { mergeWithLastSubmission: false });
			} catch (error) {
				res.statusCode = 500;
				res.end(String(error));
			}
			return;
		}
		provider.callback()(req, res);
	});

	return {
		issuer,
		clientId,
		clientSecret,
		register(redirectUri) {
			provider = new Provider(issuer, {
				clients: [
					{
						client_id: clientId,
						client_secret: clientSecret,
						redirect_uris: [redirectUri],
						response_types: ['code'],
						grant_types: ['authorization_code']
					}
				],
				jwks: { keys: [signingKey] },
				cookies: { keys: [randomBytes(16).toString('hex')] },
				conformIdTokenClaims: false,
				claims: { openid: ['sub'], email: ['email', 'email_verified'], profile: ['name', 'given_name', 'family_name'] },
				features: { devInteractions: { enabled: false } },
				findAccount: async (_ctx: unknown, sub: string) => {
					const person = people.get(sub);
					return person && { accountId: sub, claims: async () => ({ ...person }) };
				}
			});
		},
		signInAs(person) {
			next = person;
		},
		close: () => new Promise((resolve) => server.close(() => resolve()))
	};
}
