/**
 * The service as a browser or the desktop host meets it: JSON answers, the client's pages and
 * files, and no way out of the client folder.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { request as httpRequest } from 'node:http';
import { cp, mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { clientBuildDir, startService, type RunningService } from '../support/service';

/** A request sent exactly as written: fetch would tidy up "..". */
function rawGet(base: string, path: string, headers: Record<string, string> = {}) {
	const url = new URL(base);
	return new Promise<{ status: number; headers: Record<string, string | string[] | undefined>; body: Buffer }>((resolve, reject) => {
		const req = httpRequest({ host: url.hostname, port: url.port, path, method: 'GET', headers }, (res) => {
			const chunks: Buffer[] = [];
			res.on('data', (c: Buffer) => chunks.push(c));
			res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks) }));
		});
		req.on('error', reject);
		req.end();
	});
}

describe('service foundation', () => {
	let service: RunningService;
	let workDir: string;
	let asset: string;

	beforeAll(async () => {
		// A copy of the client build with a file beside it that must never be served.
		workDir = await mkdtemp(join(tmpdir(), 'brenso-api-'));
		const clientDir = join(workDir, 'client');
		await cp(clientBuildDir(), clientDir, { recursive: true });
		await writeFile(join(workDir, 'secret.txt'), 'TOP-SECRET-OUTSIDE');
		const immutable = join(clientDir, '_app/immutable/entry');
		const script = (await readdir(immutable)).find((f) => f.endsWith('.js'));
		if (!script) throw new Error('the client build has no entry script');
		asset = `/_app/immutable/entry/${script}`;
		service = await startService({ clientDir });
	});

	afterAll(async () => {
		await service?.stop();
		await rm(workDir, { recursive: true, force: true });
	});

	it('answers health with its version', async () => {
		const res = await fetch(`${service.url}/api/health`);
		expect(res.status).toBe(200);
		expect(res.headers.get('content-type')).toBe('application/json');
		const body = await res.json();
		expect(body).toEqual({ success: true, version: expect.stringMatching(/^\d+\.\d+\.\d+/) });
	});

	it('answers API failures as JSON', async () => {
		const cases: Array<[string, string, number, string]> = [
			['GET', '/api/no/such/thing', 404, 'Not found'],
			['GET', '/api', 404, 'Not found'],
			['POST', '/api/health', 405, 'Method not allowed'],
			['DELETE', '/api/health', 405, 'Method not allowed']
		];
		for (const [method, path, status, error] of cases) {
			const res = await fetch(`${service.url}${path}`, { method });
			expect(res.status, `${method} ${path}`).toBe(status);
			expect(res.headers.get('content-type')).toBe('application/json');
			expect(await res.json()).toEqual({ success: false, error });
		}
	});

	it('serves the entry page for deep client routes, never cached', async () => {
		for (const path of ['/', '/settings/account/profile', '/org1/proj1/documents/register?tab=all']) {
			const res = await fetch(`${service.url}${path}`);
			expect(res.status, path).toBe(200);
			expect(res.headers.get('content-type')).toBe('text/html; charset=utf-8');
			expect(res.headers.get('cache-control')).toBe('no-store');
			expect(await res.text()).toContain('<div');
		}
	});

	it('serves hashed scripts compressed and cacheable for a year', async () => {
		const br = await rawGet(service.url, asset, { 'accept-encoding': 'gzip, br' });
		expect(br.status).toBe(200);
		expect(br.headers['content-encoding']).toBe('br');
		expect(br.headers['cache-control']).toBe('public, max-age=31536000, immutable');
		expect(br.headers['content-type']).toBe('text/javascript; charset=utf-8');
		const plain = await rawGet(service.url, asset);
		expect(plain.headers['content-encoding']).toBeUndefined();
		expect(br.body.length).toBeLessThan(plain.body.length);
		const missing = await rawGet(service.url, '/_app/immutable/entry/missing.js');
		expect(missing.status).toBe(404);
	});

	it('never serves a file from outside the client folder', async () => {
		const attempts = [
			'/../secret.txt',
			'/%2e%2e/secret.txt',
			'/%2E%2E/secret.txt',
			'/..%2fsecret.txt',
			'/_app/../../secret.txt',
			'/_app/%2e%2e/%2e%2e/secret.txt',
			'/..%5csecret.txt',
			`/${encodeURIComponent(join(workDir, 'secret.txt'))}`,
			'//etc/passwd',
			'/%2fetc%2fpasswd'
		];
		for (const path of attempts) {
			const res = await rawGet(service.url, path);
			const text = res.body.toString();
			expect(text, path).not.toContain('TOP-SECRET-OUTSIDE');
			expect(text, path).not.toContain('root:');
		}
	});
});
