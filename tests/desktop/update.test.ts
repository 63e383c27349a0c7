/**
 * Software update with the real host and the real service: a release signed with a key made here
 * is published with `brenso-service publish-update`; the running program (a copy in an install
 * folder of its own) offers it in the update dialog, downloads and installs it, and "Restart Now"
 * brings up the new program in the same process, which reports the new version.
 */
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { once } from 'node:events';
import { copyFile, mkdir, mkdtemp, readFile, readlink, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { repoRoot, serviceBinary, startService, type RunningService } from '../support/service';
import { freePort, hostBinary, nextHostBinary, Session, startDriver, userDirs, type Driver } from './support';

const shots = join(repoRoot, 'tests/desktop/screenshots');
const PLATFORM = `linux-${process.arch === 'arm64' ? 'aarch64' : 'x86_64'}`;
const NOTES = 'Progress claims can be exported as PDF.\nFaster drawing register.';
const DIALOG = '[data-testid="update-dialog"]';

async function saveShot(session: Session, name: string): Promise<void> {
	await mkdir(shots, { recursive: true });
	await writeFile(join(shots, `${name}.png`), await session.screenshot());
}

function nextPatch(version: string): string {
	const [major, minor, patch] = version.split(/[.+-]/).map(Number);
	return `${major}.${minor}.${patch! + 1}`;
}

/** A session on the program listening for automation at `target`, once it accepts one. */
async function attach(driver: Driver, binary: string, timeoutMs = 30_000): Promise<Session> {
	const deadline = Date.now() + timeoutMs;
	for (;;) {
		try {
			const session = await Session.start(driver, binary);
			await session.waitFor('return window.__BRENSO__ !== undefined && document.readyState === "complete";');
			return session;
		} catch (error) {
			if (Date.now() > deadline) throw error;
			await new Promise((r) => setTimeout(r, 300));
		}
	}
}

let service: RunningService;
let work: string;
let program: string;
let host: ChildProcess | undefined;
let driver: Driver | undefined;
let session: Session | undefined;

beforeAll(async () => {
	service = await startService({ extraArgs: ['--local-tls'] });
	work = await mkdtemp(join(tmpdir(), 'brenso-install-'));
	// The updater replaces the program it runs from: a copy in an install folder of its own.
	program = join(work, 'bin/brenso');
	await mkdir(join(work, 'bin'));
	await copyFile(hostBinary(), program);
	execFileSync('chmod', ['755', program]);
	execFileSync('minisign', ['-G', '-W', '-p', join(work, 'key.pub'), '-s', join(work, 'key.sec')], { stdio: 'ignore' });
});

afterAll(async () => {
	await session?.end();
	await driver?.stop();
	if (host && host.exitCode === null && host.signalCode === null) {
		host.kill('SIGTERM');
		await once(host, 'exit');
	}
	await service?.stop();
	if (work) await rm(work, { recursive: true, force: true });
});

describe('software update', () => {
	it('offers a published signed release, installs it, and the restarted program is the new version', async () => {
		const inspector = `127.0.0.1:${await freePort()}`;
		const env = {
			...(await userDirs()),
			BRENSO_SERVICE_URL: service.url,
			BRENSO_CA_FILE: join(service.dataDir, 'tls/ca.crt'),
			BRENSO_UPDATER_PUBKEY: (await readFile(join(work, 'key.pub'))).toString('base64'),
			WEBKIT_INSPECTOR_SERVER: inspector
		};
		host = spawn(program, ['--automation'], { env: { ...process.env, ...env }, stdio: 'inherit' });
		driver = await startDriver(env, inspector);
		session = await attach(driver, program);
		const current = await session.invoke<string>('app_version');
		const next = nextPatch(current);

		// Nothing is published yet: the service answers 204 and there is nothing to offer.
		expect(await session.invoke('updater_check')).toBeNull();

		// The administrator publishes the next version, signed with the key the program trusts.
		const pkgDir = join(work, 'pkg');
		await mkdir(pkgDir);
		await copyFile(nextHostBinary(), join(pkgDir, 'brenso'));
		const pkg = join(work, `brenso-${next}-${PLATFORM}.tar.gz`);
		execFileSync('tar', ['-C', pkgDir, '-czf', pkg, 'brenso']);
		execFileSync('minisign', ['-S', '-s', join(work, 'key.sec'), '-m', pkg, '-t', `brenso ${next}`], { stdio: 'ignore' });
		execFileSync(serviceBinary(), [
			'publish-update', '--version', next, '--notes', NOTES, '--package', pkg, '--signature', `${pkg}.minisig`,
			'--platform', PLATFORM, '--public-key', join(work, 'key.pub'), '--data-dir', service.dataDir
		]);
		const packageSize = (await readFile(pkg)).length;

		// A fresh page load checks once, ten seconds after it starts, and opens the dialog.
		await session.run('location.reload();');
		await session.waitFor(`return document.querySelector('${DIALOG}') !== null;`, 30_000);
		const offer = await session.run<string>(`return document.querySelector('${DIALOG}').closest('[role="dialog"]').innerText;`);
		expect(offer).toContain('Update Available');
		expect(offer).toContain(`A new version of Brenso is available: v${next} (current: v${current})`);
		expect(offer).toContain('Faster drawing register.');
		await saveShot(session, 'update-dialog-available');

		// "Update & Restart": the dialog follows the download to "Update Ready".
		await session.run(`window.__updateSeen = { titles: [], events: [] };
			window.__BRENSO__.listen('updater-download', (e) => window.__updateSeen.events.push(e));
			const dialog = document.querySelector('${DIALOG}').closest('[role="dialog"]');
			const heading = () => dialog.querySelector('h2, [data-dialog-title], [id$="title"]')?.textContent?.trim();
			new MutationObserver(() => {
				const t = heading();
				if (t && window.__updateSeen.titles.at(-1) !== t) window.__updateSeen.titles.push(t);
			}).observe(dialog, { subtree: true, childList: true, characterData: true });`);
		await session.clickButton('Update & Restart');
		await session.waitFor(`return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Restart Now');`, 30_000);
		const seen = await session.run<{ titles: string[]; events: { event: string; data: Record<string, number> }[] }>(
			'return window.__updateSeen;'
		);
		expect(seen.titles).toContain('Downloading Update...');
		expect(seen.titles.at(-1)).toBe('Update Ready');
		expect(seen.events[0]).toEqual({ event: 'Started', data: { contentLength: packageSize } });
		const progressed = seen.events.filter((e) => e.event === 'Progress').reduce((n, e) => n + (e.data.chunkLength ?? 0), 0);
		expect(progressed).toBe(packageSize);
		expect(await session.run<string>(`return document.querySelector('${DIALOG}').innerText;`)).toContain(
			'The update has been downloaded and is ready to install. Brenso will restart to apply the update.'
		);
		await saveShot(session, 'update-dialog-ready');
		// The install folder now holds the new program.
		expect((await readFile(program)).equals(await readFile(nextHostBinary()))).toBe(true);

		// "Restart Now" replaces the process: the same process id runs the new program.
		const pid = host.pid!;
		await session.clickButton('Restart Now').catch(() => undefined);
		await session.end();
		await driver.stop();
		driver = await startDriver(env, inspector);
		session = await attach(driver, program);
		expect(host.exitCode).toBeNull();
		expect(await readlink(`/proc/${pid}/exe`)).toBe(program);
		expect(await session.invoke('app_version')).toBe(next);
		expect(session.capabilities).toMatchObject({ browserVersion: next });
		// The service now has nothing newer for this version.
		expect(await session.invoke('updater_check')).toBeNull();
	});
});
