import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { copyFile, mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { repoRoot, startService, type RunningService } from '../support/service';
import { DbusDouble, hostBinary, Session, startDriver, userDirs, type Driver } from './support';

const shots = join(repoRoot, 'tests/desktop/screenshots');

async function saveShot(session: Session, name: string): Promise<void> {
	await mkdir(shots, { recursive: true });
	await writeFile(join(shots, `${name}.png`), await session.screenshot());
}

async function exitOf(child: ReturnType<typeof spawn>): Promise<number | null> {
	if (child.exitCode !== null) return child.exitCode;
	const [code] = (await once(child, 'exit')) as [number | null];
	return code;
}

let service: RunningService;
let dbusDouble: DbusDouble;

beforeAll(async () => {
	dbusDouble = new DbusDouble();
	await dbusDouble.waitFor((r) => r.event === 'ready');
	service = await startService({ extraArgs: ['--local-tls'] });
});

afterAll(async () => {
	dbusDouble?.stop();
	await service?.stop();
});

describe('against the real service', () => {
	let driver: Driver;
	let session: Session;
	let env: Record<string, string>;

	beforeAll(async () => {
		env = {
			...(await userDirs()),
			BRENSO_SERVICE_URL: service.url,
			BRENSO_CA_FILE: join(service.dataDir, 'tls/ca.crt')
		};
		driver = await startDriver(env);
		session = await Session.start(driver);
		await session.waitFor('return window.__BRENSO__ !== undefined && document.readyState === "complete";');
	});

	afterAll(async () => {
		await session?.end();
		await driver?.stop();
	});

	it('opens one frameless 1200 × 800 window with the embedded client', async () => {
		const rect = await session.command<{ width: number; height: number }>('GET', '/window/rect');
		expect([rect.width, rect.height]).toEqual([1200, 800]);
		expect(await session.invoke('window_is_decorated')).toBe(false);
		expect(await session.invoke('window_inner_size')).toEqual({ width: 1200, height: 800 });
		expect(await session.invoke('window_title')).toBe('Brenso');
		expect(await session.command('GET', '/window/handles')).toHaveLength(1);
		await saveShot(session, 'main-window');
	});

	it('serves the entry page for a client route', async () => {
		await session.command('POST', '/url', { url: 'brenso-app://localhost/settings/account/profile' });
		const page = await session.waitFor<{ path: string; entry: boolean }>(
			`return document.readyState === 'complete' && { path: location.pathname, entry: !!document.querySelector('script, [data-sveltekit-preload-data]') };`
		);
		expect(page.path).toBe('/settings/account/profile');
		expect(page.entry).toBe(true);
		const html = await session.run<string>(`return document.documentElement.outerHTML;`);
		const entry = await readFile(join(repoRoot, 'client/build/index.html'), 'utf8');
		expect(html).toContain(entry.match(/_app\/immutable\/entry\/[^"']+/)?.[0] ?? '<none>');
		await saveShot(session, 'profile-route');
	});

	it('reaches the service through the bridge and refuses other hosts', async () => {
		const health = await session.fetchText(`${service.url}/api/health`);
		expect(health.status).toBe(200);
		expect(JSON.parse(health.text)).toMatchObject({ success: true });
		await expect(
			session.invoke('http_open', { method: 'GET', url: 'https://example.com/', headers: [], body: null })
		).rejects.toThrow('URL not allowed: https://example.com/');
		await expect(
			session.invoke('http_open', { method: 'GET', url: service.url.replace('https:', 'http:') + '/api/health' })
		).rejects.toThrow('URL not allowed');
		await expect(
			session.invoke('http_open', { method: 'GET', url: `${service.url}/`, acceptInvalidCerts: true })
		).rejects.toThrow('acceptInvalidCerts is not allowed');
		await expect(session.invoke('window_set_focus')).rejects.toThrow('command not allowed: window_set_focus');
		await expect(session.invoke('fs_read')).rejects.toThrow('unknown command: fs_read');
	});

	it('hands a second launch to the running instance as a deep-link event', async () => {
		await session.run(`window.__links = []; window.__BRENSO__.listen('deep-link-received', (p) => window.__links.push(p));`);
		await session.invoke('window_hide');
		const link = 'brenso://oauth-callback?token=t&returnTo=%2Fx';
		const second = spawn(hostBinary(), [link, 'BRENSO://ignored', 'brenso:/ignored'], {
			env: { ...process.env, ...env },
			stdio: 'inherit'
		});
		expect(await exitOf(second)).toBe(0);
		const links = await session.waitFor<string[]>(`return window.__links.length > 0 && window.__links;`);
		expect(links).toEqual([link]);
		expect(await session.invoke('window_is_visible')).toBe(true);
		expect(await session.command('GET', '/window/handles')).toHaveLength(1);
	});

	it('tray: Hide then Show Brenso returns the window unchanged', async () => {
		const item = await dbusDouble.waitFor((r) => r.event === 'item');
		expect(item.title).toBe('Brenso');
		const before = await session.command('GET', '/window/rect');
		dbusDouble.send('click Hide');
		await dbusDouble.waitFor((r) => r.event === 'clicked' && r.label === 'Hide');
		await session.waitFor(`return (await window.__BRENSO__.invoke('window_is_visible')) === false;`);
		const menu = dbusDouble.records.find((r) => r.event === 'menu');
		expect(menu?.entries).toEqual([
			['Show Brenso', 'standard'],
			['Hide', 'standard'],
			['', 'separator'],
			['Quit', 'standard']
		]);
		dbusDouble.send('click Show Brenso');
		await session.waitFor(`return (await window.__BRENSO__.invoke('window_is_visible')) === true;`);
		expect(await session.command('GET', '/window/rect')).toEqual(before);
		await saveShot(session, 'after-tray-show');
	});
});
