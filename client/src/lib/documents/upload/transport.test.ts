import { describe, expect, it, vi } from 'vitest';
import { CancelledError, NetworkError, SpeedMeter, uploadBytes, type RawAnswer, type RawSend } from './transport';

const target = { key: 'documents/abc-a.pdf', contentType: 'application/pdf', organisationId: 'org 1', projectId: 'p/1' };

/** A Blob whose size is all that matters; `slice` hands out small stand-ins of the right length. */
function sizedFile(size: number, name = 'big.ifc'): File {
	const file = new File(['x'], name);
	Object.defineProperty(file, 'size', { value: size });
	Object.defineProperty(file, 'slice', { value: (start: number, end: number) => ({ size: end - start, start }) as unknown as Blob });
	return file;
}

function json(body: unknown, status = 200): Response {
	return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

function multipartService(partAnswer: (partNumber: number) => RawAnswer) {
	const calls: { path: string; body: unknown }[] = [];
	const send = vi.fn(async (path: string, init?: RequestInit) => {
		const body = init?.body ? JSON.parse(String(init.body)) : undefined;
		calls.push({ path, body });
		if (path.startsWith('/api/files/presigned-multipart-url')) {
			const count = (body as { partCount: number }).partCount;
			return json({
				uploadId: 'u1',
				parts: Array.from({ length: count }, (_, i) => ({ partNumber: i + 1, presignedUrl: `/api/files/parts/u1/${i + 1}?sig=s` }))
			});
		}
		if (path.startsWith('/api/files/complete-multipart-upload')) return json({ documentId: 'doc-1' });
		return json({}, 404);
	});
	const puts: { url: string; size: number }[] = [];
	const raw: RawSend = vi.fn(async (method, url, body, _signal, onProgress) => {
		expect(method).toBe('PUT');
		puts.push({ url, size: (body as Blob).size });
		onProgress?.((body as Blob).size / 2, (body as Blob).size);
		return partAnswer(Number(url.split('/').at(-1)!.split('?')[0]));
	});
	return { send, raw, calls, puts };
}

describe('multipart upload', () => {
	it('sends exactly 500 MiB as five parts in order and completes with their ETags', async () => {
		const service = multipartService((n) => ({ status: n % 2 ? 200 : 204, text: '', etag: `e${n}` }));
		const progress: number[] = [];
		const documentId = await uploadBytes(
			sizedFile(524_288_000),
			target,
			{ send: service.send, raw: service.raw, reportsProgress: true },
			new AbortController().signal,
			(p) => progress.push(p.progress)
		);
		expect(documentId).toBe('doc-1');
		expect(service.puts.map((put) => put.url)).toEqual([1, 2, 3, 4, 5].map((n) => `/api/files/parts/u1/${n}?sig=s`));
		expect(service.puts.every((put) => put.size === 104_857_600)).toBe(true);
		expect(service.calls[0]!.body).toEqual({
			key: target.key,
			contentType: 'application/pdf',
			fileSize: 524_288_000,
			partCount: 5,
			projectId: 'p/1',
			organisationId: 'org 1'
		});
		expect(service.calls[1]!.body).toMatchObject({
			uploadId: 'u1',
			key: target.key,
			parts: [1, 2, 3, 4, 5].map((n) => ({ partNumber: n, etag: `e${n}` })),
			contentLength: 524_288_000,
			fileName: 'big.ifc'
		});
		// Half of the first part, then the first part, ..., then everything.
		expect(progress.slice(0, 3)).toEqual([10, 20, 30]);
		expect(progress.at(-1)).toBe(100);
		expect([...progress].sort((a, b) => a - b)).toEqual(progress);
	});

	it.each([
		[{ status: 200, text: '', etag: null }, 'No ETag returned from part upload'],
		[{ status: 500, text: '', etag: 'e' }, 'Part 1 upload failed: 500'],
		[{ status: 201, text: '', etag: 'e' }, 'Part 1 upload failed: 201']
	])('fails the file on a part answer %j', async (answer, message) => {
		const service = multipartService(() => answer);
		await expect(
			uploadBytes(sizedFile(524_288_000), target, { send: service.send, raw: service.raw, reportsProgress: true }, new AbortController().signal)
		).rejects.toThrow(message);
		expect(service.calls.some((entry) => entry.path.includes('complete'))).toBe(false);
	});

	it('names the part that got no answer, and reports a refused completion', async () => {
		const broken = multipartService(() => ({ status: 200, text: '', etag: 'e' }));
		const raw: RawSend = async (method, url) => {
			if (url.includes('/3?')) throw new NetworkError('Network error during upload');
			return { status: 200, text: '', etag: 'e' };
		};
		await expect(
			uploadBytes(sizedFile(524_288_000), target, { send: broken.send, raw, reportsProgress: false }, new AbortController().signal)
		).rejects.toThrow('Part 3 network error');

		const send = vi.fn(async (path: string) =>
			path.includes('presigned')
				? json({ uploadId: 'u', parts: [1, 2, 3, 4, 5].map((n) => ({ partNumber: n, presignedUrl: `/p/${n}` })) })
				: json({ error: 'ETag mismatch' }, 400)
		);
		await expect(
			uploadBytes(
				sizedFile(524_288_000),
				target,
				{ send, raw: async () => ({ status: 204, text: '', etag: 'e' }), reportsProgress: false },
				new AbortController().signal
			)
		).rejects.toThrow('Failed to complete multipart upload');
	});

	it('stops between parts once cancelled', async () => {
		const controller = new AbortController();
		const service = multipartService((n) => {
			if (n === 2) controller.abort();
			return { status: 200, text: '', etag: 'e' };
		});
		await expect(
			uploadBytes(sizedFile(524_288_000), target, { send: service.send, raw: service.raw, reportsProgress: true }, controller.signal)
		).rejects.toBeInstanceOf(CancelledError);
		expect(service.puts).toHaveLength(2);
	});
});

describe('single upload', () => {
	function singleService(answer: RawAnswer | Error) {
		const requests: { method: string; url: string; body: FormData }[] = [];
		const raw: RawSend = async (method, url, body, _signal, onProgress) => {
			requests.push({ method, url, body: body as FormData });
			onProgress?.(50, 200);
			if (answer instanceof Error) throw answer;
			return answer;
		};
		return { raw, requests };
	}

	it('posts one byte under 500 MiB as one form with the four query values encoded', async () => {
		const service = singleService({ status: 200, text: '{"documentId":"d9"}', etag: null });
		const progress: number[] = [];
		const file = sizedFile(524_287_999, 'Plan A.pdf');
		expect(
			await uploadBytes(file, target, { raw: service.raw, reportsProgress: true }, new AbortController().signal, (p) => progress.push(p.progress))
		).toBe('d9');
		expect(service.requests).toHaveLength(1);
		const url = new URL(service.requests[0]!.url, 'http://x');
		expect(url.pathname).toBe('/api/files/storage');
		expect(Object.fromEntries(url.searchParams)).toEqual({
			key: target.key,
			contentType: 'application/pdf',
			projectId: 'p/1',
			organisationId: 'org 1'
		});
		expect(service.requests[0]!.url).toContain('projectId=p%2F1');
		expect((service.requests[0]!.body.get('file') as File).name).toBe('Plan A.pdf');
		expect(progress).toEqual([25]);
	});

	it('shows indeterminate progress when the transport cannot report it', async () => {
		const progress: number[] = [];
		const raw: RawSend = async () => ({ status: 200, text: '{"documentId":"d"}', etag: null });
		await uploadBytes(sizedFile(10), target, { raw, reportsProgress: false }, new AbortController().signal, (p) => progress.push(p.progress));
		expect(progress).toEqual([-1]);
	});

	it.each([
		[{ status: 403, text: '', etag: null }, 'Storage limit exceeded'],
		[{ status: 403, text: '<html>', etag: null }, 'Storage limit exceeded'],
		[{ status: 403, text: '{"error":"Quota of 5 GB reached"}', etag: null }, 'Quota of 5 GB reached'],
		[{ status: 502, text: 'Bad gateway', etag: null }, 'Upload failed: 502'],
		[{ status: 200, text: 'not json', etag: null }, 'Failed to parse response'],
		[{ status: 200, text: '{"ok":true}', etag: null }, 'Failed to parse response'],
		[new NetworkError('Network error during upload'), 'Network error during upload']
	])('answer %j fails with %s', async (answer, message) => {
		await expect(
			uploadBytes(sizedFile(10), target, { raw: singleService(answer).raw, reportsProgress: true }, new AbortController().signal)
		).rejects.toThrow(message);
	});
});

describe('speed', () => {
	it('is the bytes since the last event over the seconds since it', () => {
		let now = 1000;
		const meter = new SpeedMeter(() => now);
		now = 1500;
		expect(meter.update(1024)).toBe(2048);
		now = 3500;
		expect(meter.update(5120)).toBe(2048);
		expect(meter.update(6000)).toBe(2048);
	});
});
