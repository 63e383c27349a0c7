/**
 * Provider sign-in in the real desktop host: "Continue with Google" opens the service's entry
 * through the system's URL handler, a browser finishes the sign-in at a real OpenID provider
 * (oidc-provider, configured as the service's "google"), the native-callback page's brenso:// link
 * is handed to the running host by a second launch, and the session outlives a restart.
 */
import { spawn } from 'node:child_process';
import { createHash, X509Certificate } from 'node:crypto';
import { once } from 'node:events';
import { mkdir, readFile, rm, writeFile } from 'node:fs/promises';
import { dirname, join } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM_ARGS } from '../e2e/auth-support';
import { startFakeProvider, type FakeProvider } from '../e2e/fake-provider';
import { repoRoot, startService, type RunningService } from '../support/service';
import { DbusDouble, hostBinary, openedUrls, recordUrlHandler, Session, startDriver, userDirs, type Driver } from './support';

const shots = join(repoRoot, 'tests/desktop/screenshots');
const RETURN_TO = '/settings/account/profile';

async function saveShot(session: Session, name: string): Promise<void> {
	await mkdir(shots, { recursive: true });
	await writeFile(join(shots, `${name}.png`), await session.screenshot());
}

/**
 * The "system browser": headless Chromium that trusts exactly the service's certificate (by its
 * public key), as a user's browser trusts the local authority `make run` installs.
 */
async function systemBrowser(service: RunningService): Promise<Browser> {
	const cert = new X509Certificate(await readFile(join(service.dataDir, 'tls/localhost.crt')));
	const spki = createHash('sha256').update(cert.publicKey.export({ type: 'spki', format: 'der' })).digest('base64');
	return chromium.launch({ executablePath: '/usr/bin/chromium', args: [...CHROMIUM_ARGS, `--ignore-certificate-errors-spki-list=${spki}`] });
}

async function exitOf(child: ReturnType<typeof spawn>): Promise<number | null> {
	if (child.exitCode !== null) return child.exitCode;
	const [code] = (await once(child, 'exit')) as [number | null];
	return code;
}

const PERSON_NAME = 'Ines Mason';
/** The profile page has rendered with the signed-in user in the sidebar: no detour to sign-in. */
const ON_PROFILE = `const text = document.body.innerText;
	return location.pathname === ${JSON.stringify(RETURN_TO)} && text.includes('Personal details') && text.includes(${JSON.stringify(PERSON_NAME)});`;

let provider: FakeProvider;
let service: RunningService;
let dbusDouble: DbusDouble;
let driver: Driver | undefined;
let session: Session | undefined;
let browser: Browser | undefined;
let userRoot: string | undefined;

beforeAll(async () => {
	dbusDouble = new DbusDouble();
	await dbusDouble.waitFor((r) => r.event === 'ready');
	provider = await startFakeProvider();
	service = await startService({
		extraArgs: ['--local-tls', '--google-issuer', provider.issuer, '--google-client-id', provider.clientId],
		env: { BRENSO_GOOGLE_CLIENT_SECRET: provider.clientSecret }
	});
	provider.register(`${service.url}/auth/google/callback`);
});

afterAll(async () => {
	await browser?.close();
	await session?.end();
	await driver?.stop();
	dbusDouble?.stop();
	await service?.stop();
	await provider?.close();
	if (userRoot) await rm(userRoot, { recursive: true, force: true });
});

describe('provider sign-in on the desktop', () => {
	it('goes through the system browser and a brenso:// link, and keeps the session across a restart', async () => {
		const dirs = await userDirs();
		userRoot = dirname(dirs.XDG_CONFIG_HOME!);
		const record = await recordUrlHandler(dirs);
		const env = { ...dirs, BRENSO_SERVICE_URL: service.url, BRENSO_CA_FILE: join(service.dataDir, 'tls/ca.crt') };
		driver = await startDriver(env);
		const email = `ines.${Date.now()}@example.com`;
		const person = { sub: `sub-${email}`, email, email_verified: true, name: PERSON_NAME, given_name: 'Ines', family_name: 'Mason' };

		// Signed out, a protected page sends the user to sign-in, told to come back.
		session = await Session.start(driver);
		await session.waitFor('return window.__BRENSO__ !== undefined && document.readyState === "complete";');
		await session.command('POST', '/url', { url: `brenso-app://localhost${RETURN_TO}` });
		await session.waitFor(`return location.pathname === '/auth';`);
		expect(await session.run('return location.search;')).toBe(`?returnTo=${encodeURIComponent(RETURN_TO)}`);
		await session.waitFor(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Continue with Google');`);
		await saveShot(session, 'auth-provider-sign-in-page');

		await session.clickButton('Continue with Google');
		const [entry] = await openedUrls(record, 1);
		expect(entry).toBe(`${service.url}/auth/google?returnTo=${encodeURIComponent(RETURN_TO)}&native=1&platform=desktop`);
		await saveShot(session, 'auth-provider-waiting');

		// The system browser signs in at the provider and ends on the page with the link back.
		browser = await systemBrowser(service);
		const page = await (await browser.newContext()).newPage();
		provider.signInAs(person);
		await page.goto(entry!);
		await page.waitForURL((url) => url.pathname === '/auth/native-callback');
		const link = page.getByRole('link', { name: 'Open Brenso App' });
		await link.waitFor({ timeout: 10_000 });
		const deepLink = (await link.getAttribute('href'))!;
		expect(deepLink).toMatch(new RegExp(`^brenso://oauth-callback\\?token=[^&]+&returnTo=${encodeURIComponent(RETURN_TO)}$`));
		await browser.close();
		browser = undefined;

		// A second launch hands the link to the running host and exits; the client exchanges the
		// token through the host and loads returnTo, signed in.
		const second = spawn(hostBinary(), [deepLink], { env: { ...process.env, ...env }, stdio: 'inherit' });
		expect(await exitOf(second)).toBe(0);
		await session.waitFor(ON_PROFILE);
		const info = await session.fetchText(`${service.url}/api/auth/oauth-info`);
		expect(info.status).toBe(200);
		expect(JSON.parse(info.text)).toMatchObject({ success: true, google: { email, name: person.name } });
		// The provider details fetched after sign-in feed "Continue as …" on the sign-in page.
		await session.waitFor(`return (localStorage.getItem('oauth_account_previews') || '').includes(${JSON.stringify(email)});`);
		expect(await session.command('GET', '/window/handles')).toHaveLength(1);
		await saveShot(session, 'auth-provider-signed-in');
		await session.end();

		// After a restart the persisted cookie still signs the host in: the protected page stays.
		session = await Session.start(driver);
		await session.waitFor('return window.__BRENSO__ !== undefined && document.readyState === "complete";');
		await session.command('POST', '/url', { url: `brenso-app://localhost${RETURN_TO}` });
		await session.waitFor(ON_PROFILE);
		const again = await session.fetchText(`${service.url}/api/auth/oauth-info`);
		expect(again.status).toBe(200);
		expect(JSON.parse(again.text)).toMatchObject({ google: { email } });
		await saveShot(session, 'auth-provider-after-restart');
		await session.end();
		session = undefined;
		expect(await openedUrls(record, 1)).toHaveLength(1);
	});
});
