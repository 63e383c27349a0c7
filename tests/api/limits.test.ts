/**
 * The service against clients that try to hold it: a trickled sign-in body, pages on other sites,
 * and more connections than the process has file descriptors for.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { connect, type Socket } from 'node:net';
import { chmod, mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serviceBinary, startService, type RunningService } from '../support/service';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** A raw connection that collects what the service sends and notes when it closes. */
function open(base: string): Promise<{ socket: Socket; received: () => string; closed: () => boolean }> {
	const url = new URL(base);
	return new Promise((resolve, reject) => {
		let text = '';
		let ended = false;
		const socket = connect(Number(url.port), url.hostname, () => resolve({ socket, received: () => text, closed: () => ended }));
		socket.setEncoding('utf8');
		socket.on('data', (chunk: string) => (text += chunk));
		socket.on('close', () => (ended = true));
		socket.on('error', (error) => (ended ? undefined : reject(error)));
	});
}

async function health(base: string): Promise<number> {
	try {
		return (await fetch(`${base}/api/health`, { signal: AbortSignal.timeout(5000) })).status;
	} catch {
		return 0;
	}
}

describe('requests that trickle or come from elsewhere', () => {
	let service: RunningService;

	beforeAll(async () => {
		service = await startService({ extraArgs: ['--header-timeout', '1s', '--body-timeout', '1s'] });
	});
	afterAll(async () => {
		await service?.stop();
	});

	it('answers a sign-in body sent a byte at a time with 408 and closes', async () => {
		const c = await open(service.url);
		const body = JSON.stringify({ email: 'someone@example.com', password: 'x'.repeat(40) });
		c.socket.write(`POST /api/auth/login HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n`);
		for (let i = 0; i < body.length && !c.received() && !c.closed(); i++) {
			c.socket.write(body.charAt(i));
			await sleep(200);
		}
		for (let i = 0; i < 50 && !c.closed(); i++) await sleep(100);
		expect(c.received()).toMatch(/^HTTP\/1\.1 408 /);
		expect(c.received()).toContain('"success":false');
		expect(c.closed()).toBe(true);
	});

	it('refuses changes from foreign pages and JSON sent as text', async () => {
		const login = (headers: Record<string, string>) =>
			fetch(`${service.url}/api/auth/login`, {
				method: 'POST',
				headers,
				body: JSON.stringify({ email: 'someone@example.com', password: 'wrong password' })
			});
		const foreign = await login({ 'content-type': 'text/plain', origin: 'https://elsewhere.example' });
		expect(foreign.status).toBe(403);
		expect(await foreign.json()).toEqual({ success: false, error: 'Cross-site request refused' });
		expect((await login({ 'content-type': 'text/plain' })).status).toBe(415);
		const own = await login({ 'content-type': 'application/json', origin: service.url });
		expect([403, 415]).not.toContain(own.status);
		const desktop = await login({ 'content-type': 'application/json', origin: 'brenso-app://localhost' });
		expect([403, 415]).not.toContain(desktop.status);
	});
});

describe('more connections than file descriptors', () => {
	let service: RunningService;
	let workDir: string;

	beforeAll(async () => {
		// The service runs under a low open-file limit, as on a machine configured tightly.
		workDir = await mkdtemp(join(tmpdir(), 'brenso-limits-'));
		const wrapper = join(workDir, 'brenso-service');
		await writeFile(wrapper, `#!/bin/sh\nulimit -n 64\nexec '${serviceBinary()}' "$@"\n`);
		await chmod(wrapper, 0o755);
		const real = process.env.BRENSO_SERVICE_BIN;
		process.env.BRENSO_SERVICE_BIN = wrapper;
		try {
			service = await startService({ extraArgs: ['--header-timeout', '1s'] });
		} finally {
			if (real === undefined) delete process.env.BRENSO_SERVICE_BIN;
			else process.env.BRENSO_SERVICE_BIN = real;
		}
	});
	afterAll(async () => {
		await service?.stop();
		await rm(workDir, { recursive: true, force: true });
	});

	it('keeps answering the connections it holds and does not flood the log', async () => {
		const held = await open(service.url);
		held.socket.write('GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n');
		for (let i = 0; i < 50 && !held.received(); i++) await sleep(50);
		expect(held.received()).toMatch(/^HTTP\/1\.1 200 /);

		const faults = () =>
			service
				.output()
				.stderr.split('\n')
				.filter((l) => /accept failed|connection limit/.test(l)).length;
		const crowd = await Promise.all(Array.from({ length: 200 }, () => open(service.url).catch(() => undefined)));
		await sleep(3000);

		const before = held.received().length;
		held.socket.write('GET /api/health HTTP/1.1\r\nHost: localhost\r\n\r\n');
		for (let i = 0; i < 50 && held.received().length === before; i++) await sleep(50);
		expect(held.received().slice(before)).toMatch(/^HTTP\/1\.1 200 /);
		// Connections past the cap are told the service is busy rather than left hanging.
		expect(crowd.some((c) => c?.received().startsWith('HTTP/1.1 503 '))).toBe(true);
		expect(faults()).toBeGreaterThan(0);
		expect(faults()).toBeLessThan(10);

		for (const c of crowd) c?.socket.destroy();
		let status = 0;
		for (let i = 0; i < 50 && status !== 200; i++) {
			status = await health(service.url);
			if (status !== 200) await sleep(100);
		}
		expect(status).toBe(200);
	});
});
