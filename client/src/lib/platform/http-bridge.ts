/**
 * Page side of the desktop host's HTTP client. Loaded on the first desktop request only.
 * The wire format is described in docs/host-bridge.md.
 */
import { invokeHost } from './host';

export interface HostProxySettings {
	/** Proxy URL for every request, for example "http://proxy.local:3128". */
	url: string;
	/** Comma-separated hosts that bypass the proxy. */
	noProxy?: string;
}

export interface HostFetchInit extends RequestInit {
	/** Largest number of redirects the host follows; the host's default when absent. */
	maxRedirections?: number;
	/** Connect time-out in milliseconds. */
	connectTimeout?: number;
	proxy?: HostProxySettings | null;
	/** Passed through to the host, which refuses it: certificate checks are never switched off. */
	acceptInvalidCerts?: boolean;
}

interface OpenReply {
	rid: number;
}

interface SendReply {
	status: number;
	statusText: string;
	url: string;
	headers: [string, string][];
	bodyRid: number | null;
}

interface ReadReply {
	chunk: string;
	done: boolean;
}

/** Statuses whose responses never carry a body. */
export const NULL_BODY_STATUSES: ReadonlySet<number> = new Set([101, 103, 204, 205, 304]);

export const CANCELLED_MESSAGE = 'Request cancelled';

function cancelledError(): Error {
	return new Error(CANCELLED_MESSAGE);
}

export function encodeBase64(bytes: Uint8Array): string {
	let binary = '';
	const step = 0x8000;
	for (let offset = 0; offset < bytes.length; offset += step) {
		binary += String.fromCharCode(...bytes.subarray(offset, offset + step));
	}
	return btoa(binary);
}

export function decodeBase64(text: string): Uint8Array {
	const binary = atob(text);
	const bytes = new Uint8Array(binary.length);
	for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
	return bytes;
}

function headerPairs(headers: HeadersInit | undefined): [string, string][] {
	if (headers == null) return [];
	if (headers instanceof Headers) {
		const pairs: [string, string][] = [];
		headers.forEach((value, name) => pairs.push([name, value]));
		return pairs;
	}
	if (Array.isArray(headers)) return headers.map(([name, value]) => [String(name), String(value)]);
	return Object.entries(headers).map(([name, value]) => [name, String(value)]);
}

/** The caller's headers first, then those the built request added that the caller did not set. */
export function mergeHeaders(callerHeaders: HeadersInit | undefined, built: Headers): [string, string][] {
	const merged = headerPairs(callerHeaders);
	const seen = new Set(merged.map(([name]) => name.toLowerCase()));
	built.forEach((value, name) => {
		if (!seen.has(name.toLowerCase())) merged.push([name, value]);
	});
	return merged;
}

function ignoreFailure(promise: Promise<unknown>): void {
	promise.catch(() => undefined);
}

/** A Response whose url (and, for 1xx statuses, status) is what the host reported. */
function buildResponse(body: ReadableStream<Uint8Array> | null, reply: SendReply): Response {
	const informational = reply.status < 200;
	// The Response constructor only accepts 200-599; 1xx answers are rebuilt on top of a 200.
	const response = new Response(body, {
		status: informational ? 200 : reply.status,
		statusText: reply.statusText,
		headers: reply.headers
	});
	Object.defineProperty(response, 'url', { value: reply.url, enumerable: true });
	if (informational) {
		Object.defineProperty(response, 'status', { value: reply.status, enumerable: true });
		Object.defineProperty(response, 'ok', { value: false, enumerable: true });
	}
	return response;
}

/** Rejects with "Request cancelled" as soon as the signal aborts. */
function whenAborted(signal: AbortSignal | null | undefined): { promise: Promise<never>; dispose(): void } {
	if (!signal) return { promise: new Promise<never>(() => undefined), dispose: () => undefined };
	let onAbort: () => void = () => undefined;
	const promise = new Promise<never>((_, reject) => {
		onAbort = () => reject(cancelledError());
		signal.addEventListener('abort', onAbort, { once: true });
	});
	ignoreFailure(promise);
	return { promise, dispose: () => signal.removeEventListener('abort', onAbort) };
}

function bodyStream(bodyRid: number, signal: AbortSignal | null | undefined): ReadableStream<Uint8Array> {
	let finished = false;
	let onAbort: (() => void) | undefined;

	const finish = (): void => {
		finished = true;
		if (onAbort && signal) signal.removeEventListener('abort', onAbort);
	};
	const cancelBody = (): void => ignoreFailure(invokeHost('http_cancel_body', { bodyRid }));

	return new ReadableStream<Uint8Array>({
		start(controller) {
			if (!signal) return;
			onAbort = () => {
				if (finished) return;
				finish();
				cancelBody();
				controller.error(cancelledError());
			};
			if (signal.aborted) onAbort();
			else signal.addEventListener('abort', onAbort, { once: true });
		},
		async pull(controller) {
			// Empty chunks are read past: a pull must deliver bytes or end the stream.
			while (!finished) {
				let reply: ReadReply;
				try {
					reply = await invokeHost<ReadReply>('http_read_body', { bodyRid });
				} catch (error) {
					if (finished) return;
					finish();
					cancelBody();
					controller.error(error);
					return;
				}
				if (finished) return;
				const bytes = reply.chunk ? decodeBase64(reply.chunk) : new Uint8Array(0);
				if (bytes.length > 0) controller.enqueue(bytes);
				if (reply.done) {
					finish();
					controller.close();
					return;
				}
				if (bytes.length > 0) return;
			}
		},
		cancel() {
			if (finished) return;
			finish();
			cancelBody();
		}
	});
}

/** Performs a request through the host's HTTP client and answers with a standard Response. */
export async function hostFetch(url: string, init: HostFetchInit = {}): Promise<Response> {
	const signal = init.signal;
	if (signal?.aborted) throw cancelledError();

	const { maxRedirections, connectTimeout, proxy, acceptInvalidCerts, ...requestInit } = init;
	const request = new Request(url, requestInit);
	const bodyBytes = new Uint8Array(await request.arrayBuffer());
	const headers = mergeHeaders(requestInit.headers, request.headers);

	const { rid } = await invokeHost<OpenReply>('http_open', {
		method: request.method.toUpperCase(),
		url: request.url,
		headers,
		body: bodyBytes.length > 0 ? encodeBase64(bodyBytes) : null,
		maxRedirections: maxRedirections ?? null,
		connectTimeout: connectTimeout ?? null,
		proxy: proxy ?? null,
		acceptInvalidCerts: acceptInvalidCerts ?? false
	});

	if (signal?.aborted) {
		ignoreFailure(invokeHost('http_cancel', { rid }));
		throw cancelledError();
	}

	const onAbort = (): void => ignoreFailure(invokeHost('http_cancel', { rid }));
	signal?.addEventListener('abort', onAbort, { once: true });
	const aborted = whenAborted(signal);
	let reply: SendReply;
	try {
		reply = await Promise.race([invokeHost<SendReply>('http_send', { rid }), aborted.promise]);
	} finally {
		signal?.removeEventListener('abort', onAbort);
		aborted.dispose();
	}

	if (NULL_BODY_STATUSES.has(reply.status) || reply.bodyRid == null) {
		return buildResponse(null, reply);
	}
	return buildResponse(bodyStream(reply.bodyRid, signal), reply);
}
