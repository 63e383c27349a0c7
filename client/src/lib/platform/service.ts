import { PUBLIC_SERVICE_BASE_URL } from '$env/static/public';
import { desktopServiceUrl } from './host';
import { isDesktop, isNative } from './kind';
import type { HostFetchInit } from './http-bridge';

/** Standard request options plus the extra settings the desktop host's HTTP client understands. */
export type ServiceFetchInit = HostFetchInit;

const PASS_THROUGH_PREFIXES = ['http://', 'https://', 'blob:', 'data:'];

/** The configured origin without trailing slashes. */
export function normaliseBaseUrl(value: string): string {
	return value.replace(/\/+$/, '');
}

/**
 * Absolute origin of the service on native kinds; empty on the web so requests stay relative.
 * The desktop host names the service it admits requests to, and that one wins over the build's.
 */
export function getServiceBaseUrl(): string {
	if (!isNative()) return '';
	return normaliseBaseUrl((isDesktop() && desktopServiceUrl()) || PUBLIC_SERVICE_BASE_URL);
}

export function resolveServiceUrl(path: string): string {
	if (PASS_THROUGH_PREFIXES.some((prefix) => path.startsWith(prefix))) return path;
	return getServiceBaseUrl() + path;
}

function isFormData(body: unknown): boolean {
	return typeof FormData !== 'undefined' && body instanceof FormData;
}

function callerSetContentType(headers: HeadersInit | undefined): boolean {
	if (headers == null) return false;
	// A Headers object has no spelling of its own: any case counts as set.
	if (typeof Headers !== 'undefined' && headers instanceof Headers) return headers.has('Content-Type');
	if (Array.isArray(headers)) return headers.some((pair) => pair[0] === 'Content-Type');
	return Object.prototype.hasOwnProperty.call(headers, 'Content-Type');
}

const JSON_CONTENT_TYPE = ['Content-Type', 'application/json'] as const;

function prependJsonContentType(headers: HeadersInit | undefined): HeadersInit {
	if (headers == null) return { [JSON_CONTENT_TYPE[0]]: JSON_CONTENT_TYPE[1] };
	if (typeof Headers !== 'undefined' && headers instanceof Headers) {
		const merged = new Headers([[...JSON_CONTENT_TYPE]]);
		headers.forEach((value, name) => merged.append(name, value));
		return merged;
	}
	if (Array.isArray(headers)) return [[...JSON_CONTENT_TYPE], ...headers];
	return { [JSON_CONTENT_TYPE[0]]: JSON_CONTENT_TYPE[1], ...headers };
}

/**
 * The options every service request goes out with: cookies included unless the caller says
 * otherwise, and a JSON content type for requests with a method other than GET, unless the body is
 * multipart form data or the caller named its own "Content-Type".
 */
export function buildServiceRequestInit(init: ServiceFetchInit = {}): ServiceFetchInit {
	const method = (init.method ?? 'GET').toUpperCase();
	const addJson = method !== 'GET' && !isFormData(init.body) && !callerSetContentType(init.headers);
	const headers = addJson ? prependJsonContentType(init.headers) : init.headers;
	const result: ServiceFetchInit = { credentials: 'include', ...init };
	if (headers !== undefined) result.headers = headers;
	return result;
}

type HttpBridgeModule = typeof import('./http-bridge');
let httpBridge: Promise<HttpBridgeModule> | undefined;

/** Loads the page side of the host HTTP bridge once; concurrent first callers share the load. */
export function loadHttpBridge(): Promise<HttpBridgeModule> {
	if (!httpBridge) {
		httpBridge = import('./http-bridge').catch((error: unknown) => {
			httpBridge = undefined;
			throw error;
		});
	}
	return httpBridge;
}

/**
 * The one request function for the service. Non-2xx answers are returned, not thrown.
 * On the desktop the request travels through the host's HTTP client, elsewhere through fetch.
 */
export async function serviceFetch(path: string, init?: ServiceFetchInit): Promise<Response> {
	const url = resolveServiceUrl(path);
	const options = buildServiceRequestInit(init);
	if (isDesktop()) {
		const bridge = await loadHttpBridge();
		return bridge.hostFetch(url, options);
	}
	return globalThis.fetch(url, options);
}
