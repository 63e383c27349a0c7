/**
 * The one request layer between the client and the service. Every call is declared as data (its
 * method, its path template with `{placeholders}`, the zod schema its answer must meet and the text
 * shown when it fails) and sent by `call`, which hands back a checked result instead of a Response.
 *
 * Answers of the service: JSON; a failure is a non-2xx status (or `success: false`) with an `error`
 * text and, for forms, `form.errors` holding the messages of each field.
 */
import { z } from 'zod';
import { serviceFetch, type ServiceFetchInit } from '$lib/platform/service';

export type Method = 'GET' | 'POST' | 'PUT' | 'PATCH' | 'DELETE';

/** Sends one request to the service; `serviceFetch` unless a caller (a test) brings its own. */
export type Transport = (path: string, init?: ServiceFetchInit) => Promise<Response>;

/** Field name to the first message the service gave for it. */
export type FieldErrors = Record<string, string>;

export type ApiFailure = { ok: false; status: number; error: string; fieldErrors: FieldErrors };
export type ApiResult<T> = { ok: true; data: T } | ApiFailure;

export interface Endpoint<P extends string = string, S extends z.ZodType = z.ZodType> {
	readonly method: Method;
	/** The path template, for example `/api/organisations/{organisationId}/settings/address`. */
	readonly path: P;
	/** What a successful answer must look like; fields it does not name are dropped. */
	readonly answer: S;
	/** Shown when a failed answer carries no text of its own. */
	readonly failure: string;
}

const declared: Endpoint[] = [];

export function endpoint<P extends string, S extends z.ZodType>(method: Method, path: P, answer: S, failure: string): Endpoint<P, S> {
	const ep = { method, path, answer, failure };
	declared.push(ep);
	return ep;
}

/** Every call declared so far: what the client asks of the service, to compare with its route table. */
export function declaredEndpoints(): readonly Endpoint[] {
	return declared;
}

/** The names of a path template's placeholders: `'organisationId' | 'projectId'`. */
export type PathParams<P extends string> = P extends `${string}{${infer Name}}${infer Rest}` ? Name | PathParams<Rest> : never;

type ParamsOption<P extends string> = [PathParams<P>] extends [never] ? { params?: undefined } : { params: Record<PathParams<P>, string> };

export type CallOptions<P extends string> = ParamsOption<P> & {
	/** Query parameters; undefined values are left out. */
	query?: Record<string, string | undefined>;
	/** Sent as JSON, or as it is when it is form data. */
	body?: unknown;
	send?: Transport;
};

/** The answer every command shares: `success` and, usually, a `message` for the user. */
export const commandAnswer = z.object({ message: z.string().optional() });

const PLACEHOLDER = /\{([^}]+)\}/g;

/**
 * Fills a path template; each value is encoded as one path segment. Values that would move the
 * request to another route once the address is resolved (empty, "." or "..") are refused.
 */
export function fillPath(template: string, params: Record<string, string> = {}): string {
	return template.replace(PLACEHOLDER, (_match, name: string) => {
		const value = params[name];
		if (value === undefined) throw new Error(`No value for {${name}} in ${template}`);
		if (value === '' || value === '.' || value === '..') throw new Error(`Not a path segment for {${name}} in ${template}: "${value}"`);
		return encodeURIComponent(value);
	});
}

function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isFormData(body: unknown): body is FormData {
	return typeof FormData !== 'undefined' && body instanceof FormData;
}

/** The first message of each field of a service's `form.errors` record. */
export function firstFieldErrors(formErrors: unknown): FieldErrors {
	const errors: FieldErrors = {};
	if (!isRecord(formErrors)) return errors;
	for (const [field, messages] of Object.entries(formErrors)) {
		const first = Array.isArray(messages) ? messages[0] : messages;
		if (typeof first === 'string' && first) errors[field] = first;
	}
	return errors;
}

function nonEmpty(value: unknown): string | undefined {
	return typeof value === 'string' && value.trim() ? value : undefined;
}

/**
 * A failed answer as a result: the service's `error`, else its `message`, else a plain-text body
 * (a proxy's "Bad gateway"), else the call's own failure text.
 */
export function failure(status: number, body: unknown, text: string, fallback: string): ApiFailure {
	const plainText = body === undefined && text.trim() && !text.trimStart().startsWith('<') ? text.trim() : undefined;
	const error = isRecord(body) ? (nonEmpty(body.error) ?? nonEmpty(body.message) ?? fallback) : (plainText ?? fallback);
	const fieldErrors = isRecord(body) && isRecord(body.form) ? firstFieldErrors(body.form.errors) : {};
	return { ok: false, status, error, fieldErrors };
}

/** Reads an answer into a result, checking a successful one against the endpoint's schema. */
export async function readAnswer<S extends z.ZodType>(response: Response, ep: Endpoint<string, S>): Promise<ApiResult<z.output<S>>> {
	const text = await response.text().catch(() => '');
	let body: unknown = undefined;
	if (text) {
		try {
			body = JSON.parse(text);
		} catch {
			body = undefined;
		}
	}
	if (!response.ok || (isRecord(body) && body.success === false)) return failure(response.status, body, text, ep.failure);
	// An empty answer (204) is an empty object; any other text must be JSON.
	const checked = body === undefined && text ? null : ep.answer.safeParse(body ?? {});
	if (!checked?.success) {
		console.error(`[api] ${ep.method} ${ep.path}: the answer does not have the expected shape`, checked?.error.issues ?? text.slice(0, 200));
		return { ok: false, status: response.status, error: ep.failure, fieldErrors: {} };
	}
	return { ok: true, data: checked.data };
}

/** The address of a call: its filled path template plus the query. */
export function callPath(ep: Endpoint, params?: Record<string, string>, query?: Record<string, string | undefined>): string {
	let path = fillPath(ep.path, params);
	if (query) {
		const search = new URLSearchParams();
		for (const [key, value] of Object.entries(query)) if (value !== undefined) search.set(key, value);
		const encoded = search.toString();
		if (encoded) path += `?${encoded}`;
	}
	return path;
}

/**
 * Sends a call and reads its answer. An answer of any status becomes a result; only a request that
 * gets no answer at all (the network is down) throws.
 */
export async function call<P extends string, S extends z.ZodType>(
	ep: Endpoint<P, S>,
	...[options]: [PathParams<P>] extends [never] ? [CallOptions<P>?] : [CallOptions<P>]
): Promise<ApiResult<z.output<S>>> {
	const { params, query, body, send = serviceFetch } = (options ?? {}) as CallOptions<string> & { params?: Record<string, string> };
	const path = callPath(ep, params, query);
	const init: ServiceFetchInit = { headers: { Accept: 'application/json' } };
	if (ep.method !== 'GET') init.method = ep.method;
	if (body !== undefined) init.body = isFormData(body) ? body : JSON.stringify(body);
	const response = await send(path, init);
	return readAnswer(response, ep);
}
