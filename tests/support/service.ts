/**
 * Starts the real brenso-service for a test run: a free port on loopback, a temporary data folder,
 * and the built client. The service prints "listening on <url>" on stdout once it accepts requests.
 */
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), '../..');

export interface StartServiceOptions {
	/** Data folder to use; a temporary one (removed on stop) when absent. */
	dataDir?: string;
	/** Built client to serve; BRENSO_CLIENT_DIR or <repo>/client/build when absent. */
	clientDir?: string;
	extraArgs?: string[];
	/** Added to the inherited environment. */
	env?: Record<string, string | undefined>;
}

export interface RunningService {
	/** Base URL without a trailing slash, for example "http://127.0.0.1:40123". */
	url: string;
	dataDir: string;
	/** What the service printed so far (the most recent part of each stream). */
	output(): { stdout: string; stderr: string };
	stop(): Promise<void>;
}

const READY = /listening on (https?:\/\/\S+)/;
const START_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 10_000;
const KEEP_OUTPUT = 1 << 20;

export function serviceBinary(): string {
	return process.env.BRENSO_SERVICE_BIN ?? join(repoRoot, 'build/service/brenso-service');
}

export function clientBuildDir(): string {
	return process.env.BRENSO_CLIENT_DIR ?? join(repoRoot, 'client/build');
}

/** Keeps the last part of a stream's text; the pipe must be drained or the service would block. */
class Tail {
	text = '';
	add(chunk: string): void {
		this.text += chunk;
		if (this.text.length > KEEP_OUTPUT) this.text = this.text.slice(-KEEP_OUTPUT);
	}
}

function waitForExit(child: ChildProcess, timeoutMs: number): Promise<boolean> {
	if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
	return new Promise((resolveExit) => {
		const timer = setTimeout(() => resolveExit(false), timeoutMs);
		child.once('exit', () => {
			clearTimeout(timer);
			resolveExit(true);
		});
	});
}

export async function startService(options: StartServiceOptions = {}): Promise<RunningService> {
	const ownDataDir = options.dataDir === undefined;
	const dataDir = options.dataDir ?? (await mkdtemp(join(tmpdir(), 'brenso-service-')));
	const binary = serviceBinary();
	const args = [
		'--listen',
		'127.0.0.1:0',
		'--data-dir',
		dataDir,
		'--client-dir',
		options.clientDir ?? clientBuildDir(),
		...(options.extraArgs ?? [])
	];

	const child = spawn(binary, args, {
		env: { ...process.env, ...options.env },
		stdio: ['ignore', 'pipe', 'pipe']
	});
	const stdout = new Tail();
	const stderr = new Tail();
	child.stdout.setEncoding('utf8');
	child.stderr.setEncoding('utf8');
	child.stderr.on('data', (chunk: string) => stderr.add(chunk));

	let stopped: Promise<void> | undefined;
	const stop = (): Promise<void> => {
		stopped ??= (async () => {
			if (child.exitCode === null && child.signalCode === null) {
				child.kill('SIGTERM');
				if (!(await waitForExit(child, STOP_TIMEOUT_MS))) {
					child.kill('SIGKILL');
					await waitForExit(child, STOP_TIMEOUT_MS);
				}
			}
			if (ownDataDir) await rm(dataDir, { recursive: true, force: true });
		})();
		return stopped;
	};

	try {
		const url = await new Promise<string>((resolveUrl, reject) => {
			let pending = '';
			let ready = false;
			const timer = setTimeout(
				() => reject(new Error(`brenso-service did not report its address within ${START_TIMEOUT_MS / 1000} s\n${stderr.text}`)),
				START_TIMEOUT_MS
			);
			const settle = (): void => {
				clearTimeout(timer);
				child.off('exit', onExit);
				child.off('error', onError);
			};
			const onExit = (code: number | null, signal: NodeJS.Signals | null): void => {
				settle();
				reject(new Error(`brenso-service exited early (${signal ?? `code ${code}`})\n${stderr.text}`));
			};
			const onError = (error: Error): void => {
				settle();
				reject(new Error(`cannot start ${binary}: ${error.message}`));
			};
			child.once('exit', onExit);
			child.once('error', onError);
			child.stdout.on('data', (chunk: string) => {
				stdout.add(chunk);
				if (ready) return;
				pending += chunk;
				const lines = pending.split('\n');
				pending = lines.pop() ?? '';
				for (const line of lines) {
					const match = READY.exec(line);
					if (match?.[1]) {
						ready = true;
						settle();
						resolveUrl(match[1].replace(/\/+$/, ''));
						return;
					}
				}
			});
		});
		return { url, dataDir, output: () => ({ stdout: stdout.text, stderr: stderr.text }), stop };
	} catch (error) {
		await stop();
		throw error;
	}
}
