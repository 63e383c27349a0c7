import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import { copyFile, mkdir, mkdtemp, readdir, readFile, writeFile } from 'node:fs/promises';
import { createServer, type Server } from 'node:https';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { repoRoot, startService, type RunningService } from '../support/service';
import { DbusDouble, hostBinary, openedUrls, recordUrlHandler, Session, startDriver, userDirs, type Driver } from './support';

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
	let downloads: string;

	beforeAll(async () => {
		downloads = await mkdtemp(join(tmpdir(), 'brenso-downloads-'));
		env = {
			...(await userDirs()),
			BRENSO_SERVICE_URL: service.url,
			BRENSO_CA_FILE: join(service.dataDir, 'tls/ca.crt'),
			BRENSO_DOWNLOAD_DIR: downloads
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
		// The program tells WebDriver its own name and version, the one the updater compares.
		expect(session.capabilities).toMatchObject({ browserName: 'Brenso', browserVersion: await session.invoke('app_version') });
		// Without a session the client settles on the sign-in page; picture it once it has drawn.
		await session.waitFor<boolean>(
			`return location.pathname === '/auth' && !!document.querySelector('button') && [...document.images].every((i) => i.complete);`
		);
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
		// Signed out, the route sends the user to sign-in with the way back.
		await session.waitFor<boolean>(
			`return location.pathname === '/auth' && new URLSearchParams(location.search).get('returnTo') === '/settings/account/profile' && !!document.querySelector('button');`
		);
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

		// A left click on the icon (the tray host calls Activate) brings the hidden window back.
		await session.invoke('window_hide');
		dbusDouble.send('activate');
		await dbusDouble.waitFor((r) => r.event === 'activated');
		await session.waitFor(`return (await window.__BRENSO__.invoke('window_is_visible')) === true;`);
		expect(await session.command('GET', '/window/rect')).toEqual(before);
	});

	it('a second window closes for good: its label goes, and events and saves leave it alone', async () => {
		const main = await session.command<string>('GET', '/window');
		const opened = await session.command<{ handle: string }>('POST', '/window/new', { type: 'window' });
		await session.command('POST', '/window', { handle: opened.handle });
		await session.waitFor('return window.__BRENSO__ !== undefined && document.readyState === "complete";');
		const labels = await session.invoke<string[]>('window_labels');
		const label = labels.find((l) => l !== 'main') ?? '';
		expect(labels).toEqual(['main', label]);
		expect(label).toMatch(/^window-\d+-\d+$/);

		await session.command('POST', '/window', { handle: main });
		await session.invoke('window_close', { label });
		await session.waitFor(`return (await window.__BRENSO__.invoke('window_labels')).length === 1;`);
		expect(await session.invoke('window_labels')).toEqual(['main']);
		await expect(session.invoke('window_title', { label })).rejects.toThrow('window not found');
		await session.invoke('event_emit', { event: 'ping', payload: 1 });
		await session.invoke('window_state_save');
		const saved = JSON.parse(await readFile(join(env.XDG_CONFIG_HOME!, 'com.brenso.app/.window-state.json'), 'utf8'));
		expect(saved.main).toMatchObject({ width: 1200, height: 800 });
		expect(await session.invoke('window_title')).toBe('Brenso');
	});

	it('saves blob: and data: downloads with their names and bytes, and the page stays', async () => {
		// Signed out, the client settles on sign-in; the downloads must not move it from there.
		await session.waitFor(`return location.pathname === '/auth' && document.readyState === 'complete';`);
		const before = await session.run<string>('return location.href;');
		const click = (href: string, name: string) =>
			session.run(
				`const a = document.createElement('a');
				a.href = args[0] === 'blob' ? URL.createObjectURL(new Blob([new Uint8Array(args[1])])) : args[0];
				a.download = args[2];
				document.body.append(a);
				a.click();
				a.remove();`,
				href,
				bytes,
				name
			);
		const saved = async (name: string) => {
			await expect.poll(async () => (await readdir(downloads)).includes(name), { timeout: 15_000 }).toBe(true);
			return readFile(join(downloads, name));
		};
		const bytes = Array.from({ length: 256 }, (_, i) => i);
		await click('blob', 'Drawing register.bin');
		await expect.poll(async () => [...(await saved('Drawing register.bin'))], { timeout: 10_000 }).toEqual(bytes);
		// A name that tries to leave the folder stays inside it.
		await click('data:text/csv;charset=utf-8,number%2Ctitle%0AA-101%2CSite%20plan%0A', '../notes.csv');
		expect((await saved('notes.csv')).toString('utf8')).toBe('number,title\nA-101,Site plan\n');
		// A frame showing a file the page holds (the PDF preview) loads it instead of saving it.
		const shown = await session.run<string>(
			`const frame = document.createElement('iframe');
			frame.src = URL.createObjectURL(new Blob(['preview text'], { type: 'text/plain' }));
			document.body.append(frame);
			await new Promise((r) => frame.addEventListener('load', r, { once: true }));
			const text = frame.contentDocument?.body?.textContent ?? '';
			frame.remove();
			return text;`
		);
		expect(shown).toBe('preview text');
		expect((await readdir(downloads)).sort()).toEqual(['Drawing register.bin', 'notes.csv']);
		expect(await session.run<string>('return location.href;')).toBe(before);
		expect(await session.invoke('window_labels')).toEqual(['main']);
	});

	it('zooms the calling web view from 0.5 to 2.0 and refuses other factors', async () => {
		const width = () => session.run<number>('return window.innerWidth;');
		const normal = await width();
		await session.invoke('webview_set_zoom', { factor: 2 });
		await expect.poll(width).toBe(Math.round(normal / 2));
		await session.invoke('webview_set_zoom', { factor: 0.5 });
		await expect.poll(width).toBe(normal * 2);
		await expect(session.invoke('webview_set_zoom', { factor: 2.5 })).rejects.toThrow(
			'the zoom factor must be a number from 0.5 to 2.0'
		);
		await session.invoke('webview_set_zoom', { factor: 1 });
		await expect.poll(width).toBe(normal);
	});

	it('tells the page of its own resizes', async () => {
		await session.run(`window.__resized = []; window.__BRENSO__.listen('window-resized', (p) => window.__resized.push(p));`);
		await session.command('POST', '/window/rect', { width: 1000, height: 700 });
		const seen = await session.waitFor<{ width: number; height: number; maximized: boolean }[]>(
			`return window.__resized.some((p) => p.width === 1000 && p.height === 700) && window.__resized;`
		);
		expect(seen.at(-1)).toEqual({ width: 1000, height: 700, maximized: false });
		await session.command('POST', '/window/rect', { width: 1200, height: 800 });
		await session.waitFor(`return window.__resized.some((p) => p.width === 1200 && p.height === 800);`);
	});

	it('title bar: Ctrl+T opens a tab, the zoom keys zoom, and Ctrl+W on the only tab hides the window', async () => {
		const press = (key: string) =>
			session.command('POST', '/actions', {
				actions: [
					{
						type: 'key',
						id: 'keyboard',
						actions: [
							{ type: 'keyDown', value: '\uE009' },
							{ type: 'keyDown', value: key },
							{ type: 'keyUp', value: key },
							{ type: 'keyUp', value: '\uE009' }
						]
					}
				]
			});
		const tabCount = () => session.run<number>(`return document.querySelectorAll('[data-testid="tab-strip"] [role="tab"]').length;`);
		await session.waitFor(`return document.querySelectorAll('[data-testid="tab-strip"] [role="tab"]').length > 0;`);
		// Start from one tab.
		while ((await tabCount()) > 1) {
			const before = await tabCount();
			await press('w');
			await expect.poll(tabCount).toBe(before - 1);
		}
		await press('t');
		await expect.poll(tabCount).toBe(2);
		await saveShot(session, 'title-bar-two-tabs');

		const width = () => session.run<number>('return window.innerWidth;');
		const normal = await width();
		await press('=');
		// 1.1: the web view's width in page pixels, give or take the rounding.
		await expect.poll(async () => Math.abs((await width()) - normal / 1.1) <= 1).toBe(true);
		await press('0');
		await expect.poll(width).toBe(normal);

		await press('w');
		await expect.poll(tabCount).toBe(1);
		await press('w');
		await session.waitFor(`return (await window.__BRENSO__.invoke('window_is_visible')) === false;`);
		expect(await tabCount()).toBe(1);
		dbusDouble.send('activate');
		await session.waitFor(`return (await window.__BRENSO__.invoke('window_is_visible')) === true;`);
		expect(await tabCount()).toBe(1);
	});

	it('link gestures: Ctrl+click on a same-origin link opens a background tab, on another origin it does not', async () => {
		const tabs = () =>
			session.run<{ titles: string[]; active: string | null }>(
				`const tabs = [...document.querySelectorAll('[data-testid="tab-strip"] [role="tab"]')];
				return { titles: tabs.map((t) => t.textContent.trim()), active: tabs.find((t) => t.getAttribute('aria-selected') === 'true')?.textContent.trim() ?? null };`
			);
		const ctrlClick = async (href: string, text: string) => {
			await session.run(
				`document.getElementById('gesture-link')?.remove();
				const a = document.createElement('a');
				a.id = 'gesture-link';
				a.href = args[0];
				a.textContent = args[1];
				a.style.cssText = 'position:fixed;left:40%;top:50%;z-index:2147483647;padding:8px;background:#fff';
				document.body.append(a);`,
				href,
				text
			);
			const link = await session.command<Record<string, string>>('POST', '/element', { using: 'css selector', value: '#gesture-link' });
			await session.command('POST', '/actions', {
				actions: [
					{ type: 'key', id: 'keyboard', actions: [{ type: 'keyDown', value: '\uE009' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: '\uE009' }] },
					{
						type: 'pointer',
						id: 'mouse',
						parameters: { pointerType: 'mouse' },
						actions: [
							{ type: 'pointerMove', origin: link, x: 0, y: 0 },
							{ type: 'pointerDown', button: 0 },
							{ type: 'pointerUp', button: 0 }
						]
					}
				]
			});
			await session.command('DELETE', '/actions');
		};
		const record = await recordUrlHandler(env);
		await session.waitFor(`return location.pathname === '/auth' && document.readyState === 'complete';`);
		const before = await tabs();
		const address = await session.run<string>('return location.href;');

		// Same origin: a tab for the link's path and query behind the active one; the page stays.
		await ctrlClick('/settings/account/profile?section=name', ' Account profile ');
		await expect.poll(async () => (await tabs()).titles).toEqual([...before.titles, 'Account profile']);
		expect((await tabs()).active).toBe(before.active);
		expect(await session.run<string>('return location.href;')).toBe(address);
		await saveShot(session, 'title-bar-background-tab');

		// Another origin (the product's web site): no tab; the link goes where it always goes, to the
		// system's browser, and the window stays on its page.
		await ctrlClick('https://example.com/docs', 'Documentation');
		expect(await openedUrls(record, 1)).toEqual(['https://example.com/docs']);
		expect((await tabs()).titles).toEqual([...before.titles, 'Account profile']);
		expect(await session.run<string>('return location.href;')).toBe(address);
		expect(await session.invoke('window_labels')).toEqual(['main']);

		await session.run(`document.getElementById('gesture-link')?.remove();
			document.querySelector('[data-testid="tab-strip"] [aria-label="Close Account profile"]').click();`);
		await expect.poll(async () => (await tabs()).titles).toEqual(before.titles);
	});

	it('"New Window" in the File menu opens a second window, and closing it leaves the first working', async () => {
		const main = await session.command<string>('GET', '/window');
		const tabCount = () => session.run<number>(`return document.querySelectorAll('[data-testid="tab-strip"] [role="tab"]').length;`);
		await session.waitFor(`return [...document.querySelectorAll('[data-title-bar] button')].some((b) => b.textContent.trim() === 'File');`);
		await session.clickButton('File');
		const item = await session.command<Record<string, string>>('POST', '/element', {
			using: 'xpath',
			value: `//*[@role='menuitem'][contains(normalize-space(.), 'New Window')]`
		});
		await session.command('POST', `/element/${Object.values(item)[0]}/click`, {});
		await expect.poll(async () => (await session.invoke<string[]>('window_labels')).length).toBe(2);
		const label = (await session.invoke<string[]>('window_labels')).find((l) => l !== 'main') ?? '';
		expect(label).toMatch(/^window-\d+-\d+$/);

		const handles = await session.command<string[]>('GET', '/window/handles');
		expect(handles).toHaveLength(2);
		await session.command('POST', '/window', { handle: handles.find((h) => h !== main) });
		await session.waitFor(`return window.__BRENSO__ !== undefined && document.readyState === 'complete' && !!document.querySelector('[data-testid="title-bar"]');`);
		expect(await session.invoke('window_is_decorated')).toBe(false);
		expect(await session.invoke('window_inner_size')).toEqual({ width: 1200, height: 800 });
		await session.waitFor(`return location.pathname === '/auth' && !!document.querySelector('button');`);
		await saveShot(session, 'new-window-from-menu');

		// Its title bar's Close hides it, as every window's does; the first window carries on. (A
		// WebDriver click would wait for the hidden window to draw again: the page clicks instead.)
		await session.run(`setTimeout(() => document.querySelector('[data-testid="title-bar"] button[aria-label="Close"]').click(), 0);`);
		await session.command('POST', '/window', { handle: main });
		await session.waitFor(`return (await window.__BRENSO__.invoke('window_is_visible', { label: ${JSON.stringify(label)} })) === false;`);
		expect(await session.invoke('window_is_visible')).toBe(true);
		const tabsBefore = await tabCount();
		const plus = await session.command<Record<string, string>>('POST', '/element', { using: 'css selector', value: '[data-title-bar] button[aria-label="New tab"]' });
		await session.command('POST', `/element/${Object.values(plus)[0]}/click`, {});
		await expect.poll(tabCount).toBe(tabsBefore + 1);
		await session.run(`document.querySelector('[data-testid="tab-strip"] [role="tab"][aria-selected="true"] [aria-label^="Close"]').click();`);
		await expect.poll(tabCount).toBe(tabsBefore);

		await session.invoke('window_close', { label });
		await session.waitFor(`return (await window.__BRENSO__.invoke('window_labels')).length === 1;`);
		expect(await session.command('GET', '/window/handles')).toHaveLength(1);
	});

	it('opens a second frameless window at a client path, and closing it leaves the first working', async () => {
		const main = await session.command<string>('GET', '/window');
		const label = `window-1-${Date.now()}`;
		const settings = {
			label,
			url: '/settings/account/profile',
			title: 'Brenso',
			width: 1200,
			height: 800,
			minWidth: 800,
			minHeight: 600,
			center: true,
			decorations: false,
			shadow: true
		};
		await session.invoke('webview_window_create', settings);
		await expect(session.invoke('webview_window_create', settings)).rejects.toThrow(`a window labelled ${label} exists`);
		await expect(session.invoke('webview_window_create', { ...settings, label: 'window-x' })).rejects.toThrow('label');
		await expect(
			session.invoke('webview_window_create', { ...settings, label: 'window-2', url: 'https://example.com/' })
		).rejects.toThrow("a new window's url must be a path of the client");
		expect(await session.invoke('window_labels')).toEqual(['main', label]);

		const handles = await session.command<string[]>('GET', '/window/handles');
		expect(handles).toHaveLength(2);
		await session.command('POST', '/window', { handle: handles.find((h) => h !== main) });
		await session.waitFor('return window.__BRENSO__ !== undefined && document.readyState === "complete";');
		// Signed out, the client sends the new window to sign-in with the way back to its path.
		await session.waitFor<boolean>(
			`return location.pathname === '/auth' && new URLSearchParams(location.search).get('returnTo') === '/settings/account/profile';`
		);
		expect(await session.invoke('window_is_decorated')).toBe(false);
		expect(await session.invoke('window_inner_size')).toEqual({ width: 1200, height: 800 });
		await saveShot(session, 'second-window');

		await session.command('POST', '/window', { handle: main });
		await session.invoke('window_close', { label });
		await session.waitFor(`return (await window.__BRENSO__.invoke('window_labels')).length === 1;`);
		expect(await session.command('GET', '/window/handles')).toHaveLength(1);
		expect(await session.invoke('app_name')).toBe('Brenso');
		expect(await session.invoke('window_is_visible')).toBe(true);
	});
});

/** An HTTPS origin on localhost with the service's own certificate: cookies and update packages. */
interface SeenRequest {
	url: string;
	cookie: string;
	userAgent: string;
}

async function startFixtureOrigin(routes: Record<string, { status?: number; headers?: Record<string, string>; body: string | Buffer }>): Promise<{ url: string; server: Server; seen: SeenRequest[] }> {
	const seen: SeenRequest[] = [];
	const server = createServer(
		{
			key: await readFile(join(service.dataDir, 'tls/localhost.key')),
			cert: await readFile(join(service.dataDir, 'tls/localhost.crt'))
		},
		(req, res) => {
			seen.push({ url: req.url ?? '', cookie: req.headers.cookie ?? '', userAgent: req.headers['user-agent'] ?? '' });
			if (req.url === '/echo-cookie') {
				res.writeHead(200, { 'Content-Type': 'application/json' });
				res.end(JSON.stringify({ cookie: req.headers.cookie ?? null }));
				return;
			}
			const route = routes[req.url ?? ''];
			if (!route) {
				res.writeHead(404).end();
				return;
			}
			res.writeHead(route.status ?? 200, route.headers ?? {});
			res.end(route.body);
		}
	);
	server.listen(0, '127.0.0.1');
	await once(server, 'listening');
	const port = (server.address() as { port: number }).port;
	return { url: `https://localhost:${port}`, server, seen };
}

function minisign(args: string[]): void {
	execFileSync('minisign', args, { stdio: 'ignore' });
}

describe('cookie jar, updater and quit', () => {
	let work: string;
	let origin: Awaited<ReturnType<typeof startFixtureOrigin>>;
	let env: Record<string, string>;
	let driver: Driver;
	let binary: string;
	const routes: Record<string, { status?: number; headers?: Record<string, string>; body: string | Buffer }> = {};

	beforeAll(async () => {
		work = await mkdtemp(join(tmpdir(), 'brenso-update-'));
		// The updater replaces the program it runs from: use a copy.
		binary = join(work, 'brenso');
		await copyFile(hostBinary(), binary);
		execFileSync('chmod', ['755', binary]);
		minisign(['-G', '-W', '-p', join(work, 'key.pub'), '-s', join(work, 'key.sec')]);
		const pub = await readFile(join(work, 'key.pub'));
		origin = await startFixtureOrigin(routes);
		env = {
			...(await userDirs()),
			BRENSO_SERVICE_URL: origin.url,
			BRENSO_CA_FILE: join(service.dataDir, 'tls/ca.crt'),
			BRENSO_UPDATER_PUBKEY: pub.toString('base64')
		};
		driver = await startDriver(env);
	});

	afterAll(async () => {
		await driver?.stop();
		origin?.server.closeAllConnections();
		origin?.server.close();
	});

	it('keeps a session cookie across a restart of the host', async () => {
		routes['/set-cookie'] = {
			headers: { 'Set-Cookie': 'brenso_session=s3cret; HttpOnly; Secure; SameSite=Lax; Path=/', 'Content-Type': 'application/json' },
			body: '{"success":true}'
		};
		let session = await Session.start(driver, binary);
		await session.waitFor('return window.__BRENSO__ !== undefined;');
		const set = await session.fetchText(`${origin.url}/set-cookie`);
		expect(set.status).toBe(200);
		expect(set.headers.map(([n]) => n.toLowerCase())).not.toContain('set-cookie');
		await session.end();

		session = await Session.start(driver, binary);
		await session.waitFor('return window.__BRENSO__ !== undefined;');
		const echo = await session.fetchText(`${origin.url}/echo-cookie`);
		expect(JSON.parse(echo.text)).toEqual({ cookie: 'brenso_session=s3cret' });
		await session.end();
		const { statSync } = await import('node:fs');
		expect(statSync(join(env.XDG_CACHE_HOME!, 'com.brenso.app/cookies.txt')).mode & 0o777).toBe(0o600);
	});

	it('installs a signed package and refuses a tampered one', async () => {
		const pkgDir = join(work, 'pkg');
		await mkdir(pkgDir, { recursive: true });
		const newProgram = '#!/bin/sh\necho "brenso 0.3.0"\n';
		await writeFile(join(pkgDir, 'brenso'), newProgram, { mode: 0o755 });
		execFileSync('tar', ['-C', pkgDir, '-czf', join(work, 'update.tar.gz'), 'brenso']);
		minisign(['-S', '-s', join(work, 'key.sec'), '-m', join(work, 'update.tar.gz'), '-t', 'brenso 0.3.0']);
		const good = await readFile(join(work, 'update.tar.gz'));
		const signature = (await readFile(join(work, 'update.tar.gz.minisig'))).toString('base64');
		const tampered = Buffer.from(good);
		tampered[tampered.length - 5]! ^= 0xff;
		const manifest = (path: string) =>
			JSON.stringify({
				version: '0.3.0',
				notes: 'New things',
				pub_date: '2025-01-01T00:00:00Z',
				platforms: { 'linux-x86_64': { url: `${origin.url}${path}`, signature } }
			});
		const octets = { 'Content-Type': 'application/gzip', 'Content-Length': String(good.length) };
		routes['/pkg/good.tar.gz'] = { headers: octets, body: good };
		routes['/pkg/tampered.tar.gz'] = { headers: octets, body: tampered };

		const session = await Session.start(driver, binary);
		await session.waitFor('return window.__BRENSO__ !== undefined;');
		const before = await readFile(binary);

		routes['/api/desktop-updates/latest.json'] = { headers: { 'Content-Type': 'application/json' }, body: manifest('/pkg/tampered.tar.gz') };
		const current = await session.invoke<string>('app_version');
		expect(current).toMatch(/^\d+\.\d+\.\d+/);
		expect(await session.invoke('updater_check')).toEqual({
			version: '0.3.0',
			currentVersion: current,
			date: '2025-01-01T00:00:00Z',
			body: 'New things'
		});
		await expect(session.invoke('updater_download_and_install')).rejects.toThrow('the update signature is not valid');
		expect((await readFile(binary)).equals(before)).toBe(true);

		routes['/api/desktop-updates/latest.json'] = { headers: { 'Content-Type': 'application/json' }, body: manifest('/pkg/good.tar.gz') };
		await session.invoke('updater_check');
		const events = await session.run<{ event: string; data: Record<string, number> }[]>(
			`const seen = [];
			window.__BRENSO__.listen('updater-download', (e) => seen.push(e));
			await window.__BRENSO__.invoke('updater_download_and_install');
			await new Promise((r) => setTimeout(r, 200));
			return seen;`
		);
		expect(events[0]).toEqual({ event: 'Started', data: { contentLength: good.length } });
		expect(events.at(-1)).toEqual({ event: 'Finished', data: {} });
		const progressed = events.filter((e) => e.event === 'Progress').reduce((n, e) => n + (e.data.chunkLength ?? 0), 0);
		expect(progressed).toBe(good.length);
		expect(await readFile(binary, 'utf8')).toBe(newProgram);

		routes['/api/desktop-updates/latest.json'] = { status: 204, body: '' };
		expect(await session.invoke('updater_check')).toBeNull();
		// Every request of the host names the program and its version: the service's update
		// endpoint answers 204 from it when nothing newer is published.
		const agents = new Set(origin.seen.filter((r) => r.url.startsWith('/api/desktop-updates/') || r.url.startsWith('/pkg/')).map((r) => r.userAgent));
		expect([...agents]).toEqual([`Brenso/${current}`]);
		await session.end();
		await copyFile(hostBinary(), binary);
	});

	it('Quit in the tray ends the process with status 0 while the window is hidden', async () => {
		const own = { ...env, ...(await userDirs()) };
		const host = spawn(hostBinary(), ['--automation'], { env: { ...process.env, ...own }, stdio: 'inherit' });
		const count = dbusDouble.records.filter((r) => r.event === 'item').length;
		await dbusDouble.waitFor(() => dbusDouble.records.filter((r) => r.event === 'item').length > count);
		const clicks = dbusDouble.records.filter((r) => r.event === 'clicked').length;
		dbusDouble.send('click Hide');
		await dbusDouble.waitFor(() => dbusDouble.records.filter((r) => r.event === 'clicked').length > clicks);
		dbusDouble.send('click Quit');
		expect(await exitOf(host)).toBe(0);
	});
});
