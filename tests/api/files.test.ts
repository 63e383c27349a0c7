/**
 * Uploads through the real service over HTTP: a single upload streamed and stored, a multipart
 * upload whose parts go to signed addresses on the service, the signature checked before a part's
 * body is read, a part cut off halfway, and the storage quota.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { createHash, randomBytes } from 'node:crypto';
import { connect } from 'node:net';
import { readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { Agent } from '../support/agent';
import { startService, type RunningService } from '../support/service';
import { GOOD_PASSWORD, freshEmail, lastCode } from './auth-support';

const PART_SIZE = 104_857_600;
const QUOTA = 150 * 1024 * 1024;

let svc: RunningService;
let owner: Agent;
let organisationId = '';
let projectId = '';

const sha256 = (data: Uint8Array) => createHash('sha256').update(data).digest('hex');

beforeAll(async () => {
	svc = await startService({ extraArgs: ['--storage-quota-bytes', String(QUOTA)] });
	owner = new Agent(svc.url);
	const email = freshEmail('files');
	expect((await owner.auth.signup({ email, password: GOOD_PASSWORD })).ok).toBe(true);
	expect((await owner.auth.verifyEmail(email, await lastCode(svc.dataDir, email))).ok).toBe(true);
	const org = await owner.org.create({ name: 'Upload Co', description: '', businessNumber: '', accountType: 'host', mailPrefix: 'UP' });
	if (!org.ok) throw new Error(org.error);
	organisationId = org.data.data.id;
	const project = await owner.project.create('Upload Tower', organisationId);
	if (!project.ok) throw new Error(project.error);
	projectId = project.data.projectId;
}, 60_000);
afterAll(async () => {
	await svc?.stop();
});

/** The bytes of a stored file, found on disk by its id. */
async function storedBytes(id: string): Promise<Buffer> {
	return readFile(join(svc.dataDir, 'files', 'uploads', id.slice(0, 2), id));
}

async function json(response: Response): Promise<Record<string, any>> {
	return (await response.json()) as Record<string, any>;
}

function post(path: string, body: unknown): Promise<Response> {
	return owner.send(path, { method: 'POST', body: JSON.stringify(body) });
}

describe('uploads', () => {
	it('stores a single upload with its name and hash, and deletes it again by its key', async () => {
		const bytes = randomBytes(300_000);
		const form = new FormData();
		form.append('file', new File([bytes], 'Ground floor.pdf', { type: 'application/pdf' }));
		const key = 'documents/abcdefghijklmnopqrstu-Ground-floor.pdf';
		const query = new URLSearchParams({ key, contentType: 'application/pdf', projectId, organisationId });
		const answer = await owner.send(`/api/files/storage?${query}`, { method: 'POST', body: form });
		expect(answer.status).toBe(200);
		const { documentId } = await json(answer);
		expect(typeof documentId).toBe('string');
		expect(sha256(await storedBytes(documentId))).toBe(sha256(bytes));

		const removed = await owner.send(`/api/files/storage?key=${encodeURIComponent(key)}`, { method: 'DELETE' });
		expect(removed.status).toBe(200);
		await expect(storedBytes(documentId)).rejects.toThrow();
	});

	it('takes a multipart upload at signed part addresses and joins the parts', async () => {
		const bytes = randomBytes(PART_SIZE + 4096);
		const presigned = await post('/api/files/presigned-multipart-url', {
			key: 'documents/abcdefghijklmnopqrstu-model.ifc',
			contentType: 'application/ifc',
			fileSize: bytes.length,
			partCount: 2,
			projectId,
			organisationId
		});
		expect(presigned.status).toBe(200);
		const { uploadId, parts } = await json(presigned);
		expect(parts.map((p: { partNumber: number }) => p.partNumber)).toEqual([1, 2]);

		const etags: string[] = [];
		for (const [index, part] of parts.entries()) {
			const slice = bytes.subarray(index * PART_SIZE, Math.min((index + 1) * PART_SIZE, bytes.length));
			// The address is on the service's own origin, as a path.
			expect(part.presignedUrl).toMatch(/^\/api\/files\/multipart\//);
			const put = await fetch(svc.url + part.presignedUrl, {
				method: 'PUT',
				body: slice,
				headers: { 'content-type': 'application/octet-stream' }
			});
			expect(put.status).toBe(200);
			expect(put.headers.get('etag')).toBe(sha256(slice));
			etags.push(put.headers.get('etag') ?? '');
		}
		const complete = (list: { partNumber: number; etag: string }[]) =>
			post('/api/files/complete-multipart-upload', {
				uploadId,
				key: 'documents/abcdefghijklmnopqrstu-model.ifc',
				parts: list,
				projectId,
				organisationId,
				fileName: 'model.ifc',
				contentType: 'application/ifc',
				contentLength: bytes.length
			});
		expect((await complete([{ partNumber: 1, etag: etags[0] ?? '' }])).status).toBe(400);
		const done = await complete(etags.map((etag, i) => ({ partNumber: i + 1, etag })));
		expect(done.status, await done.clone().text()).toBe(200);
		const { documentId } = await json(done);
		expect(sha256(await storedBytes(documentId))).toBe(sha256(bytes));
		expect(await readdir(join(svc.dataDir, 'files', 'parts'))).toEqual([]);

		// The quota counts it: another large upload no longer fits.
		const over = await post('/api/files/presigned-multipart-url', {
			key: 'documents/abcdefghijklmnopqrstu-more.ifc',
			contentType: 'application/ifc',
			fileSize: 60 * 1024 * 1024,
			partCount: 1,
			projectId,
			organisationId
		});
		expect(over.status).toBe(403);
		expect(await json(over)).toMatchObject({ error: 'Storage limit exceeded' });
	}, 120_000);

	it('refuses a forged part address before reading its body', async () => {
		const presigned = await post('/api/files/presigned-multipart-url', {
			key: 'documents/abcdefghijklmnopqrstu-x.bin',
			contentType: 'application/octet-stream',
			fileSize: 1000,
			partCount: 1,
			projectId,
			organisationId
		});
		const { parts } = await json(presigned);
		const forged = String(parts[0].presignedUrl).replace('size=1000', 'size=104857600');
		// Only the head is sent: the answer must come without the body.
		const url = new URL(svc.url);
		const reply = await new Promise<string>((resolve, reject) => {
			let text = '';
			const socket = connect(Number(url.port), url.hostname, () => {
				socket.write(`PUT ${forged} HTTP/1.1\r\nHost: ${url.host}\r\nContent-Length: 104857600\r\n\r\n`);
			});
			socket.setEncoding('utf8');
			socket.on('data', (chunk: string) => {
				text += chunk;
				if (text.includes('\r\n\r\n')) {
					socket.destroy();
					resolve(text);
				}
			});
			socket.on('error', reject);
			setTimeout(() => reject(new Error('no answer before the body')), 10_000);
		});
		expect(reply).toMatch(/^HTTP\/1\.1 403 /);
	});

	it('does not count a part whose sender went away halfway', async () => {
		const bytes = randomBytes(4000);
		const presigned = await post('/api/files/presigned-multipart-url', {
			key: 'documents/abcdefghijklmnopqrstu-cut.bin',
			contentType: 'application/octet-stream',
			fileSize: bytes.length,
			partCount: 1,
			projectId,
			organisationId
		});
		const { uploadId, parts } = await json(presigned);
		const address = String(parts[0].presignedUrl);
		const complete = () =>
			post('/api/files/complete-multipart-upload', {
				uploadId,
				key: 'documents/abcdefghijklmnopqrstu-cut.bin',
				parts: [{ partNumber: 1, etag: sha256(bytes) }],
				projectId,
				organisationId,
				fileName: 'cut.bin'
			});
		const send = (body: typeof bytes) => fetch(svc.url + address, { method: 'PUT', body });

		expect((await send(bytes)).status).toBe(200);
		// Sent again, and cut off after half of its bytes: the part no longer counts.
		const url = new URL(svc.url);
		await new Promise<void>((resolve, reject) => {
			const socket = connect(Number(url.port), url.hostname, () => {
				socket.write(`PUT ${address} HTTP/1.1\r\nHost: ${url.host}\r\nContent-Length: ${bytes.length}\r\n\r\n`);
				socket.write(randomBytes(2000), () => setTimeout(() => socket.destroy(), 500));
			});
			socket.on('close', () => resolve());
			socket.on('error', reject);
		});
		const refused = await complete();
		expect(refused.status).toBe(400);
		expect((await json(refused)).error).toBe('Part 1 was not uploaded');

		expect((await send(bytes)).status).toBe(200);
		const done = await complete();
		expect(done.status).toBe(200);
		expect(sha256(await storedBytes((await json(done)).documentId))).toBe(sha256(bytes));
	});
});
