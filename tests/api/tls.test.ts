/**
 * HTTPS on loopback with the service's own certificate authority, and the refusal to serve plain
 * HTTP anywhere but loopback.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { request as httpsRequest } from 'node:https';
import { mkdtemp, readFile, rm, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serviceBinary, startService, type RunningService } from '../support/service';

function httpsGet(url: string, ca?: Buffer) {
	return new Promise<{ status: number; body: string }>((resolve, reject) => {
		const req = httpsRequest(url, { ca }, (res) => {
			let body = '';
			res.setEncoding('utf8');
			res.on('data', (c: string) => (body += c));
			res.on('end', () => resolve({ status: res.statusCode ?? 0, body }));
		});
		req.on('error', reject);
		req.end();
	});
}

describe('local HTTPS', () => {
	let service: RunningService;
	let dataDir: string;

	beforeAll(async () => {
		dataDir = await mkdtemp(join(tmpdir(), 'brenso-tls-'));
		service = await startService({ dataDir, extraArgs: ['--local-tls'] });
	});

	afterAll(async () => {
		await service?.stop();
		await rm(dataDir, { recursive: true, force: true });
	});

	it('serves HTTPS that verifies against its own authority only', async () => {
		expect(service.url).toMatch(/^https:\/\/localhost:\d+$/);
		const ca = await readFile(join(dataDir, 'tls/ca.crt'));
		const res = await httpsGet(`${service.url}/api/health`, ca);
		expect(res.status).toBe(200);
		expect(JSON.parse(res.body).success).toBe(true);
		// Without the authority the certificate is not trusted.
		await expect(httpsGet(`${service.url}/api/health`)).rejects.toThrow(/self[- ]signed|unable to (get|verify)/i);
	});

	it('keeps keys and certificates readable by the owner only', async () => {
		expect((await stat(join(dataDir, 'tls'))).mode & 0o777).toBe(0o700);
		for (const file of ['ca.key', 'ca.crt', 'localhost.key', 'localhost.crt']) {
			expect((await stat(join(dataDir, 'tls', file))).mode & 0o777, file).toBe(0o600);
		}
	});

	it('reuses the same authority on the next start', async () => {
		const before = await readFile(join(dataDir, 'tls/ca.crt'), 'utf8');
		await service.stop();
		service = await startService({ dataDir, extraArgs: ['--local-tls'] });
		expect(await readFile(join(dataDir, 'tls/ca.crt'), 'utf8')).toBe(before);
		const res = await httpsGet(`${service.url}/api/health`, Buffer.from(before));
		expect(res.status).toBe(200);
	});
});

describe('plain HTTP', () => {
	it('is refused on addresses other than loopback', async () => {
		const dataDir = await mkdtemp(join(tmpdir(), 'brenso-plain-'));
		try {
			const run = spawnSync(serviceBinary(), ['--listen', '0.0.0.0:0', '--data-dir', dataDir], {
				encoding: 'utf8',
				timeout: 10_000
			});
			expect(run.status).toBe(2);
			expect(run.stderr).toContain('plain HTTP is only served on loopback addresses');
		} finally {
			await rm(dataDir, { recursive: true, force: true });
		}
	});
});
