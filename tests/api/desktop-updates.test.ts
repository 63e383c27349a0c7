/**
 * The desktop updater's side of the service, through the real program: an administrator
 * publishes a signed package with `brenso-service publish-update`, and the updater's endpoint
 * offers it with an address the package downloads from, byte for byte.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import { createHash, generateKeyPairSync, sign } from 'node:crypto';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { serviceBinary, startService, type RunningService } from '../support/service';

/** A minisign signature file (prehashed Ed25519) of the bytes. */
function minisign(bytes: Buffer): string {
	const { privateKey } = generateKeyPairSync('ed25519');
	const keyId = Buffer.from('0102030405060708', 'hex');
	const signature = sign(null, createHash('blake2b512').update(bytes).digest(), privateKey);
	const comment = 'timestamp:1700000000\tfile:package';
	const global = sign(null, Buffer.concat([signature, Buffer.from(comment)]), privateKey);
	return [
		'untrusted comment: signature from minisign secret key',
		Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64'),
		`trusted comment: ${comment}`,
		global.toString('base64'),
		''
	].join('\n');
}

/** A GET sent exactly as written: fetch would tidy up "..". */
function rawGet(base: string, path: string) {
	const url = new URL(base);
	return new Promise<number>((resolve, reject) => {
		const req = httpRequest({ host: url.hostname, port: url.port, path, method: 'GET' }, (res) => {
			res.resume();
			res.on('end', () => resolve(res.statusCode ?? 0));
		});
		req.on('error', reject);
		req.end();
	});
}

describe('desktop updates', () => {
	let service: RunningService;
	let workDir: string;

	beforeAll(async () => {
		service = await startService();
		workDir = await mkdtemp(join(tmpdir(), 'brenso-release-'));
	});
	afterAll(async () => {
		await service?.stop();
		if (workDir) await rm(workDir, { recursive: true, force: true });
	});

	it('offers a published release until the caller has it, and serves its package', async () => {
		const latest = `${service.url}/api/desktop-updates/latest.json`;
		expect((await fetch(latest)).status).toBe(204);

		const bytes = Buffer.from('a package of version 0.3.0');
		const name = 'brenso-0.3.0-linux-x86_64.tar.gz';
		const signature = minisign(bytes);
		await writeFile(join(workDir, name), bytes);
		await writeFile(join(workDir, `${name}.minisig`), signature);
		execFileSync(serviceBinary(), [
			'publish-update',
			'--version',
			'0.3.0',
			'--notes',
			'Faster registers',
			'--package',
			join(workDir, name),
			'--signature',
			join(workDir, `${name}.minisig`),
			'--platform',
			'linux-x86_64',
			'--data-dir',
			service.dataDir
		]);

		const answer = await fetch(latest);
		expect(answer.status).toBe(200);
		const manifest = (await answer.json()) as {
			version: string;
			notes: string;
			platforms: Record<string, { url: string; signature: string }>;
		};
		expect(manifest.version).toBe('0.3.0');
		expect(manifest.notes).toBe('Faster registers');
		const entry = manifest.platforms['linux-x86_64']!;
		expect(entry.url).toBe(`${service.url}/api/desktop-updates/files/${name}`);
		expect(Buffer.from(entry.signature, 'base64').toString()).toBe(signature);

		const download = await fetch(entry.url);
		expect(download.status).toBe(200);
		expect(Buffer.from(await download.arrayBuffer())).toEqual(bytes);

		expect((await fetch(latest, { headers: { 'User-Agent': 'Brenso/0.3.0' } })).status).toBe(204);
		expect((await fetch(latest, { headers: { 'User-Agent': 'Brenso/0.2.2' } })).status).toBe(200);
		// The database sits two folders up from the packages: no name reaches it.
		expect(await rawGet(service.url, '/api/desktop-updates/files/..%2Fbrenso.db')).toBe(404);
		expect(await rawGet(service.url, '/api/desktop-updates/files/../../brenso.db')).not.toBe(200);
	});
});
