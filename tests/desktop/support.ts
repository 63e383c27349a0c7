/**
 * Drives the real desktop host through WebKitWebDriver. The run is expected inside
 * `xvfb-run -a dbus-run-session --` (see the test:desktop script).
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { mkdir, mkdtemp, readFile, writeFile } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { repoRoot } from '../support/service';

export function hostBinary(): string {
	return process.env.BRENSO_HOST_BIN ?? join(repoRoot, 'build/src/brenso');
}

/** The same program built as the next patch release: what the updater's test publishes. */
export function nextHostBinary(): string {
	return process.env.BRENSO_HOST_NEXT_BIN ?? join(dirname(hostBinary()), 'brenso-next');
}

export async function freePort(): Promise<number> {
	const server = createServer();
	server.listen(0, '127.0.0.1');
	await once(server, 'listening');
	const port = (server.address() as { port: number }).port;
	server.close();
	return port;
}

/** Per-user folders of a fresh "user": WebKit and the host keep their state there. */
export async function userDirs(): Promise<Record<string, string>> {
	const root = await mkdtemp(join(tmpdir(), 'brenso-desktop-'));
	const dirs = {
		XDG_CONFIG_HOME: join(root, 'config'),
		XDG_CACHE_HOME: join(root, 'cache'),
		XDG_DATA_HOME: join(root, 'data'),
		XDG_RUNTIME_DIR: join(root, 'runtime')
	};
	for (const dir of Object.values(dirs)) await mkdir(dir, { recursive: true, mode: 0o700 });
	return dirs;
}

/**
 * Makes a small script the user's default handler of http and https links (a desktop entry and
 * mimeapps.list in the user's own folders), so the host's shell open lands in `record` instead
 * of a browser. Returns the file the opened URLs are appended to, one per line.
 */
export async function recordUrlHandler(dirs: Record<string, string>): Promise<string> {
	const record = join(dirs.XDG_DATA_HOME!, 'opened-urls.txt');
	const script = join(dirs.XDG_DATA_HOME!, 'record-url');
	await writeFile(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`, { mode: 0o755 });
	const applications = join(dirs.XDG_DATA_HOME!, 'applications');
	await mkdir(applications, { recursive: true });
	await writeFile(
		join(applications, 'url-recorder.desktop'),
		['[Desktop Entry]', 'Type=Application', 'Name=URL recorder', `Exec=${script} %u`, 'NoDisplay=true',
			'MimeType=x-scheme-handler/http;x-scheme-handler/https;', ''].join('\n')
	);
	await writeFile(
		join(dirs.XDG_CONFIG_HOME!, 'mimeapps.list'),
		['[Default Applications]', 'x-scheme-handler/http=url-recorder.desktop', 'x-scheme-handler/https=url-recorder.desktop', ''].join('\n')
	);
	return record;
}

export async function openedUrls(record: string, count: number, timeoutMs = 15_000): Promise<string[]> {
	const deadline = Date.now() + timeoutMs;
	for (;;) {
		const lines = (await readFile(record, 'utf8').catch(() => '')).split('\n').filter(Boolean);
		if (lines.length >= count) return lines;
		if (Date.now() > deadline) throw new Error(`the URL handler was called ${lines.length} times, expected ${count}`);
		await new Promise((resolve) => setTimeout(resolve, 100));
	}
}

export interface Driver {
	url: string;
	stop(): Promise<void>;
}

/**
 * Starts WebKitWebDriver. With `target` ("127.0.0.1:PORT") its sessions attach to a program that
 * is already running with WEBKIT_INSPECTOR_SERVER at that address instead of launching one: the
 * way to follow a program that replaces itself (a restart after an update).
 */
export async function startDriver(env: Record<string, string>, target?: string): Promise<Driver> {
	const port = await freePort();
	const args = [`--port=${port}`, ...(target ? [`--target=${target}`] : [])];
	const child = spawn('WebKitWebDriver', args, {
		env: { ...process.env, ...env },
		stdio: ['ignore', 'inherit', 'inherit']
	});
	const url = `http://127.0.0.1:${port}`;
	for (let i = 0; i < 100; i++) {
		try {
			const response = await fetch(`${url}/status`);
			if (response.ok) break;
		} catch {
			await new Promise((r) => setTimeout(r, 100));
		}
	}
	return {
		url,
		async stop() {
			child.kill('SIGTERM');
			if (child.exitCode === null) await once(child, 'exit');
		}
	};
}

export class Session {
	constructor(
		private readonly driver: string,
		readonly id: string,
		/** What the driver reported for the session (browserName, browserVersion, …). */
		readonly capabilities: Record<string, unknown> = {}
	) {}

	static async start(driver: Driver, binary = hostBinary(), args: string[] = []): Promise<Session> {
		const response = await fetch(`${driver.url}/session`, {
			method: 'POST',
			headers: { 'Content-Type': 'application/json' },
			body: JSON.stringify({
				capabilities: {
					alwaysMatch: { 'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] } }
				}
			})
		});
		const body = (await response.json()) as {
			value: { sessionId?: string; message?: string; capabilities?: Record<string, unknown> };
		};
		if (!body.value.sessionId) throw new Error(`no session: ${JSON.stringify(body)}`);
		return new Session(driver.url, body.value.sessionId, body.value.capabilities ?? {});
	}

	async command<T = unknown>(method: string, path: string, payload?: unknown): Promise<T> {
		const response = await fetch(`${this.driver}/session/${this.id}${path}`, {
			method,
			headers: { 'Content-Type': 'application/json' },
			body: payload === undefined ? undefined : JSON.stringify(payload)
		});
		const body = (await response.json()) as { value: T & { error?: string; message?: string } };
		if (!response.ok) throw new Error(`${method} ${path}: ${JSON.stringify(body.value)}`);
		return body.value;
	}

	/** Clicks the button whose text is `label`. */
	async clickButton(label: string): Promise<void> {
		const found = await this.command<Record<string, string>>('POST', '/element', {
			using: 'xpath',
			value: `//button[normalize-space(.)='${label}']`
		});
		await this.command('POST', `/element/${Object.values(found)[0]}/click`, {});
	}

	/** Runs `body` as an async function in the page; resolves with what it returns. */
	async run<T = unknown>(body: string, ...args: unknown[]): Promise<T> {
		const script = `const done = arguments[arguments.length - 1];
			(async (...args) => { ${body} })(...Array.from(arguments).slice(0, -1))
				.then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error && error.message || error) }));`;
		const result = await this.command<{ ok: boolean; value?: T; error?: string }>('POST', '/execute/async', {
			script,
			args
		});
		if (!result.ok) throw new Error(result.error);
		return result.value as T;
	}

	/** Calls a host command through the page's bridge. */
	invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
		return this.run<T>('return await window.__BRENSO__.invoke(args[0], args[1]);', command, args);
	}

	/** A GET through the host's HTTP client, the way the client's serviceFetch does it. */
	fetchText(url: string): Promise<{ status: number; text: string; headers: [string, string][] }> {
		return this.run(
			`const b = window.__BRENSO__;
			const { rid } = await b.invoke('http_open', { method: 'GET', url: args[0], headers: [], body: null,
				maxRedirections: null, connectTimeout: null, proxy: null, acceptInvalidCerts: false });
			const head = await b.invoke('http_send', { rid });
			let text = '';
			if (head.bodyRid !== null) {
				for (;;) {
					const r = await b.invoke('http_read_body', { bodyRid: head.bodyRid });
					text += atob(r.chunk);
					if (r.done) break;
				}
			}
			return { status: head.status, text, headers: head.headers };`,
			url
		);
	}

	async waitFor<T>(body: string, timeoutMs = 15_000): Promise<T> {
		const deadline = Date.now() + timeoutMs;
		for (;;) {
			try {
				const value = await this.run<T>(body);
				if (value) return value;
			} catch {
				// not yet
			}
			if (Date.now() > deadline) throw new Error(`timed out waiting for: ${body}`);
			await new Promise((r) => setTimeout(r, 200));
		}
	}

	/**
	 * The driver takes a screenshot after the page's next presentation update. Without a GPU the
	 * host draws without compositing, and there a page that does not change never presents again,
	 * so the page repaints an invisible pixel on every frame while the screenshot is taken.
	 */
	async screenshot(): Promise<Buffer> {
		await this.run(`const tick = document.createElement('div');
			tick.setAttribute('aria-hidden', 'true');
			tick.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01';
			document.documentElement.append(tick);
			let n = 0;
			const frame = () => {
				if (!tick.isConnected) return;
				tick.style.background = n++ % 2 ? '#000' : '#fff';
				requestAnimationFrame(frame);
			};
			requestAnimationFrame(frame);
			window.__brensoShotTick = tick;`);
		try {
			return Buffer.from(await this.command<string>('GET', '/screenshot'), 'base64');
		} finally {
			await this.run('window.__brensoShotTick?.remove();').catch(() => undefined);
		}
	}

	async end(): Promise<void> {
		await fetch(`${this.driver}/session/${this.id}`, { method: 'DELETE' }).catch(() => undefined);
	}
}

/** The D-Bus double of the tray host and the notification server. */
export class DbusDouble {
	private child: ChildProcess;
	readonly records: Record<string, unknown>[] = [];
	private waiters: (() => void)[] = [];

	constructor() {
		this.child = spawn('/usr/bin/python3', [join(repoRoot, 'tests/desktop/dbus_double.py')], { stdio: ['pipe', 'pipe', 'inherit'] });
		const lines = createInterface({ input: this.child.stdout! });
		lines.on('line', (line) => {
			try {
				this.records.push(JSON.parse(line) as Record<string, unknown>);
			} catch {
				return;
			}
			for (const w of this.waiters.splice(0)) w();
		});
	}

	async waitFor(predicate: (r: Record<string, unknown>) => boolean, timeoutMs = 15_000): Promise<Record<string, unknown>> {
		const deadline = Date.now() + timeoutMs;
		for (;;) {
			const found = this.records.find(predicate);
			if (found) return found;
			if (Date.now() > deadline) throw new Error(`D-Bus double saw nothing matching; saw ${JSON.stringify(this.records)}`);
			await new Promise<void>((r) => {
				this.waiters.push(r);
				setTimeout(r, 200);
			});
		}
	}

	send(line: string): void {
		this.child.stdin!.write(`${line}\n`);
	}

	stop(): void {
		this.child.kill('SIGTERM');
	}
}
