// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { hostFetch } from './http-bridge';
import { base64, commandsOf, deferred, fromBase64, installFakeHost } from './testing/fake-host';

const URL_ = 'https://service.example.test/api/things';

function sendReply(status: number, extra: Record<string, unknown> = {}) {
	return {
		status,
		statusText: status === 204 ? 'No Content' : 'OK',
		url: `${URL_}?final=1`,
		headers: [
			['content-type', 'application/json'],
			['x-trace', 'abc']
		],
		bodyRid: status === 204 ? null : 7,
		...extra
	};
}

describe('hostFetch', () => {
	it('streams body chunks in order and reports status, headers and the final URL', async () => {
		const chunks = [
			{ chunk: base64('{"a":'), done: false },
			{ chunk: '', done: false },
			{ chunk: base64('"é"'), done: false },
			{ chunk: base64('}'), done: true }
		];
		const { calls } = installFakeHost({
			http_open: () => ({ rid: 3 }),
			http_send: () => sendReply(200),
			http_read_body: () => chunks.shift()
		});

		const response = await hostFetch(URL_, { headers: { Accept: 'application/json' } });

		expect(response.status).toBe(200);
		expect(response.statusText).toBe('OK');
		expect(response.url).toBe(`${URL_}?final=1`);
		expect(response.headers.get('x-trace')).toBe('abc');
		expect(await response.json()).toEqual({ a: 'é' });
		expect(commandsOf(calls)).toEqual(['http_open', 'http_send', 'http_read_body', 'http_read_body', 'http_read_body', 'http_read_body']);
		expect(calls[0]?.args).toMatchObject({
			method: 'GET',
			url: URL_,
			headers: [['Accept', 'application/json']],
			body: null
		});
		expect(calls[1]?.args).toEqual({ rid: 3 });
		expect(calls[2]?.args).toEqual({ bodyRid: 7 });
	});

	it('sends the body as base64, the caller headers first and the extra options alongside', async () => {
		const { calls } = installFakeHost({
			http_open: () => ({ rid: 1 }),
			http_send: () => sendReply(204)
		});
		const form = new FormData();
		form.append('name', 'plan.pdf');

		await hostFetch(URL_, {
			method: 'POST',
			headers: { 'Content-Type': 'application/json', 'X-Count': '2' },
			body: JSON.stringify({ ok: true }),
			maxRedirections: 3,
			connectTimeout: 5000,
			proxy: { url: 'http://proxy.local:3128' },
			acceptInvalidCerts: true
		});
		await hostFetch(URL_, { method: 'POST', headers: { 'X-Upload': '1' }, body: form });

		const json = calls[0]!.args;
		expect(json.method).toBe('POST');
		expect(fromBase64(json.body as string)).toBe('{"ok":true}');
		expect(json.headers).toEqual([
			['Content-Type', 'application/json'],
			['X-Count', '2']
		]);
		expect(json).toMatchObject({
			maxRedirections: 3,
			connectTimeout: 5000,
			proxy: { url: 'http://proxy.local:3128' },
			acceptInvalidCerts: true
		});

		const multipart = calls[2]!.args;
		const headers = multipart.headers as [string, string][];
		expect(headers[0]).toEqual(['X-Upload', '1']);
		expect(headers[1]?.[0]).toBe('content-type');
		expect(headers[1]?.[1]).toMatch(/^multipart\/form-data; boundary=/);
		expect(fromBase64(multipart.body as string)).toContain('plan.pdf');
	});

	it.each([204, 304])('answers %i without a body stream; text() is empty', async (status) => {
		const { calls } = installFakeHost({
			http_open: () => ({ rid: 1 }),
			http_send: () => sendReply(status, { bodyRid: 9 })
		});
		const response = await hostFetch(URL_);
		expect(response.status).toBe(status);
		expect(response.body).toBeNull();
		expect(await response.text()).toBe('');
		expect(commandsOf(calls)).toEqual(['http_open', 'http_send']);
	});

	it('fails with "Request cancelled" and calls nothing when the signal is already aborted', async () => {
		const { calls } = installFakeHost({});
		const controller = new AbortController();
		controller.abort();
		await expect(hostFetch(URL_, { signal: controller.signal })).rejects.toThrow(/^Request cancelled$/);
		expect(calls).toEqual([]);
	});

	it('cancels the request when the signal aborts between open and send', async () => {
		const controller = new AbortController();
		const { calls } = installFakeHost({
			http_open: () => {
				controller.abort();
				return { rid: 5 };
			},
			http_cancel: () => null
		});
		await expect(hostFetch(URL_, { signal: controller.signal })).rejects.toThrow('Request cancelled');
		expect(calls.map((c) => [c.cmd, c.args])).toEqual([
			['http_open', expect.anything()],
			['http_cancel', { rid: 5 }]
		]);
	});

	it('cancels the request when the signal aborts while waiting for the answer', async () => {
		const controller = new AbortController();
		const sent = deferred<unknown>();
		const { calls } = installFakeHost({
			http_open: () => ({ rid: 6 }),
			http_send: () => {
				queueMicrotask(() => controller.abort());
				return sent.promise;
			},
			http_cancel: () => null
		});
		await expect(hostFetch(URL_, { signal: controller.signal })).rejects.toThrow('Request cancelled');
		expect(calls.at(-1)).toEqual({ cmd: 'http_cancel', args: { rid: 6 } });
	});

	it('aborting during the body read fails the stream and cancels the body', async () => {
		const controller = new AbortController();
		const secondChunk = deferred<unknown>();
		let reads = 0;
		const { calls } = installFakeHost({
			http_open: () => ({ rid: 1 }),
			http_send: () => sendReply(200),
			http_read_body: () => (++reads === 1 ? { chunk: base64('part'), done: false } : secondChunk.promise),
			http_cancel_body: () => null
		});
		const response = await hostFetch(URL_, { signal: controller.signal });
		const reader = response.body!.getReader();
		const first = await reader.read();
		expect(new TextDecoder().decode(first.value)).toBe('part');

		const pending = reader.read();
		controller.abort();
		await expect(pending).rejects.toThrow('Request cancelled');
		secondChunk.resolve({ chunk: base64('late'), done: true });
		expect(calls.filter((c) => c.cmd === 'http_cancel_body')).toEqual([{ cmd: 'http_cancel_body', args: { bodyRid: 7 } }]);
		expect(commandsOf(calls)).not.toContain('http_cancel');
	});

	it('a failed chunk read fails the stream with the host error and cancels the body', async () => {
		const { calls } = installFakeHost({
			http_open: () => ({ rid: 1 }),
			http_send: () => sendReply(200),
			http_read_body: () => {
				throw 'connection reset by peer';
			},
			http_cancel_body: () => null
		});
		const response = await hostFetch(URL_);
		await expect(response.text()).rejects.toThrow('connection reset by peer');
		expect(calls.at(-1)).toEqual({ cmd: 'http_cancel_body', args: { bodyRid: 7 } });
	});

	it('cancelling the body stream cancels the body on the host', async () => {
		const { calls } = installFakeHost({
			http_open: () => ({ rid: 1 }),
			http_send: () => sendReply(200),
			http_read_body: () => ({ chunk: base64('x'), done: false }),
			http_cancel_body: () => null
		});
		const response = await hostFetch(URL_);
		await response.body!.cancel();
		expect(calls.at(-1)).toEqual({ cmd: 'http_cancel_body', args: { bodyRid: 7 } });
	});

	it('passes on the host error when the request cannot be opened', async () => {
		installFakeHost({
			http_open: () => {
				throw 'URL not allowed: https://elsewhere.test/';
			}
		});
		await expect(hostFetch('https://elsewhere.test/')).rejects.toThrow('URL not allowed: https://elsewhere.test/');
	});
});
