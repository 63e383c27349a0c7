/**
 * Moving a file's bytes into the service's file store: one request below the multipart threshold,
 * else a multipart upload of 100 MiB parts sent one after another. The requests go through a
 * `RawSend`, so tests drive the whole exchange with a fake, and the browser uses one that reports
 * upload progress.
 */
import { call, callPath, type Transport } from '$lib/api/core';
import { resolveServiceUrl } from '$lib/platform/service';
import { completeMultipart, presignMultipart, storeFile } from './api';
import { partSlices, usesMultipart } from './rules';

/** What the upload code needs of an answer. */
export interface RawAnswer {
	status: number;
	text: string;
	etag: string | null;
}

/** Thrown by a `RawSend` when the request got no answer. */
export class NetworkError extends Error {}
/** Thrown when the upload's signal aborted it. */
export class CancelledError extends Error {
	constructor() {
		super('Upload cancelled');
	}
}

/**
 * Sends one upload request. `onProgress` is called with the bytes sent so far when the transport
 * can tell; a transport that cannot never calls it.
 */
export type RawSend = (
	method: 'POST' | 'PUT',
	url: string,
	body: Blob | FormData,
	signal: AbortSignal,
	onProgress?: (loaded: number, total: number) => void
) => Promise<RawAnswer>;

/** The browser's request with upload progress events, cookies included. */
export const xhrSend: RawSend = (method, url, body, signal, onProgress) =>
	new Promise<RawAnswer>((resolve, reject) => {
		if (signal.aborted) return reject(new CancelledError());
		const request = new XMLHttpRequest();
		request.open(method, resolveServiceUrl(url));
		request.withCredentials = true;
		request.setRequestHeader('Accept', 'application/json');
		if (body instanceof Blob) request.setRequestHeader('Content-Type', 'application/octet-stream');
		const onAbort = () => request.abort();
		signal.addEventListener('abort', onAbort, { once: true });
		const done = () => signal.removeEventListener('abort', onAbort);
		if (onProgress) request.upload.onprogress = (event) => onProgress(event.loaded, event.lengthComputable ? event.total : 0);
		request.onload = () => {
			done();
			resolve({ status: request.status, text: request.responseText, etag: request.getResponseHeader('ETag') });
		};
		request.onerror = () => {
			done();
			reject(new NetworkError('Network error during upload'));
		};
		request.onabort = () => {
			done();
			reject(new CancelledError());
		};
		request.send(body);
	});

/** The same through `serviceFetch` (the desktop and mobile containers): no progress. */
export function fetchSend(send: Transport): RawSend {
	return async (method, url, body, signal) => {
		let response: Response;
		try {
			const headers: Record<string, string> = { Accept: 'application/json' };
			if (body instanceof Blob) headers['Content-Type'] = 'application/octet-stream';
			response = await send(url, { method, body, signal, headers });
		} catch (error) {
			if (signal.aborted) throw new CancelledError();
			throw new NetworkError('Network error during upload');
		}
		const text = await response.text().catch(() => '');
		return { status: response.status, text, etag: response.headers.get('ETag') };
	};
}

export interface UploadTarget {
	key: string;
	contentType: string;
	organisationId: string;
	projectId: string;
}

export interface ByteUploader {
	/** The request layer for the JSON calls (presign, complete). */
	send?: Transport;
	/** The upload requests. */
	raw: RawSend;
	/** Whether `raw` reports progress; without it the entry shows an indeterminate bar. */
	reportsProgress: boolean;
}

export interface UploadProgress {
	/** 0 to 100, or -1 for indeterminate. */
	progress: number;
	loaded: number;
}

function parseJson(text: string): Record<string, unknown> | undefined {
	try {
		const value: unknown = JSON.parse(text);
		return typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : undefined;
	} catch {
		return undefined;
	}
}

function storedId(answer: RawAnswer): string {
	if (answer.status === 403) {
		const error = parseJson(answer.text)?.error;
		throw new Error(typeof error === 'string' && error ? error : 'Storage limit exceeded');
	}
	if (answer.status < 200 || answer.status >= 300) throw new Error(`Upload failed: ${answer.status}`);
	const documentId = parseJson(answer.text)?.documentId;
	if (typeof documentId !== 'string' || !documentId) throw new Error('Failed to parse response');
	return documentId;
}

async function single(
	file: Blob,
	target: UploadTarget,
	uploader: ByteUploader,
	signal: AbortSignal,
	report: (p: UploadProgress) => void
): Promise<string> {
	const form = new FormData();
	form.append('file', file, (file as File).name ?? 'file');
	const url = callPath(storeFile, undefined, {
		key: target.key,
		contentType: target.contentType,
		projectId: target.projectId,
		organisationId: target.organisationId
	});
	if (!uploader.reportsProgress) report({ progress: -1, loaded: 0 });
	const answer = await uploader.raw('POST', url, form, signal, (loaded, total) =>
		report({ progress: total > 0 ? (loaded / total) * 100 : 0, loaded })
	);
	return storedId(answer);
}

async function multipart(
	file: Blob,
	target: UploadTarget,
	uploader: ByteUploader,
	signal: AbortSignal,
	report: (p: UploadProgress) => void
): Promise<string> {
	const slices = partSlices(file.size);
	const scope = { projectId: target.projectId, organisationId: target.organisationId };
	const send = uploader.send ? { send: uploader.send } : {};
	const presigned = await call(presignMultipart, {
		body: { key: target.key, contentType: target.contentType, fileSize: file.size, partCount: slices.length, ...scope },
		...send
	});
	if (!presigned.ok) throw new Error(presigned.error);
	const urls = new Map(presigned.data.parts.map((part) => [part.partNumber, part.presignedUrl]));
	const done: { partNumber: number; etag: string }[] = [];
	let finished = 0;
	for (const slice of slices) {
		if (signal.aborted) throw new CancelledError();
		const url = urls.get(slice.partNumber);
		if (!url) throw new Error(`Part ${slice.partNumber} upload failed: no address`);
		let answer: RawAnswer;
		try {
			answer = await uploader.raw('PUT', url, file.slice(slice.start, slice.end), signal, (loaded) =>
				report({ progress: ((finished + loaded) / file.size) * 100, loaded: finished + loaded })
			);
		} catch (error) {
			if (error instanceof CancelledError) throw error;
			throw new Error(`Part ${slice.partNumber} network error`, { cause: error });
		}
		if (answer.status !== 200 && answer.status !== 204) throw new Error(`Part ${slice.partNumber} upload failed: ${answer.status}`);
		if (!answer.etag) throw new Error('No ETag returned from part upload');
		done.push({ partNumber: slice.partNumber, etag: answer.etag });
		finished += slice.end - slice.start;
		report({ progress: (finished / file.size) * 100, loaded: finished });
	}
	const completed = await call(completeMultipart, {
		body: {
			uploadId: presigned.data.uploadId,
			key: target.key,
			parts: done,
			fileName: (file as File).name ?? '',
			contentType: target.contentType,
			contentLength: file.size,
			...scope
		},
		...send
	});
	if (!completed.ok) throw new Error('Failed to complete multipart upload');
	return completed.data.documentId;
}

/**
 * Uploads one file and returns the stored file's id. Failures throw an `Error` whose message is
 * the text the entry shows; a cancelled upload throws `CancelledError`.
 */
export async function uploadBytes(
	file: Blob,
	target: UploadTarget,
	uploader: ByteUploader,
	signal: AbortSignal,
	report: (progress: UploadProgress) => void = () => undefined
): Promise<string> {
	try {
		return await (usesMultipart(file.size) ? multipart : single)(file, target, uploader, signal, report);
	} catch (error) {
		if (signal.aborted || error instanceof CancelledError) throw new CancelledError();
		throw error;
	}
}

/** The transfer rate between two progress events, in bytes per second. */
export class SpeedMeter {
	private lastLoaded = 0;
	private lastTime: number;
	speed = 0;

	constructor(private readonly now: () => number = () => Date.now()) {
		this.lastTime = now();
	}

	update(loaded: number): number {
		const time = this.now();
		const seconds = (time - this.lastTime) / 1000;
		if (seconds > 0) this.speed = Math.max(0, (loaded - this.lastLoaded) / seconds);
		this.lastLoaded = loaded;
		this.lastTime = time;
		return this.speed;
	}
}
