// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { getPlatformKind, isDesktop, isMobile, isNative, isWeb } from './kind';
import { buildServiceRequestInit, getServiceBaseUrl, resolveServiceUrl, serviceFetch } from './service';
import { installFakeHost } from './testing/fake-host';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: 'https://service.example.test//' }));

const BASE = 'https://service.example.test';

function asDesktop(): void {
	vi.stubGlobal('__BRENSO__', { invoke: async () => null, listen: () => () => undefined });
}

function asMobile(native = true): void {
	vi.stubGlobal('Capacitor', { isNativePlatform: () => native });
}

describe('getPlatformKind', () => {
	it.each([
		['no container globals', () => undefined, 'web'],
		['a native mobile container', () => asMobile(), 'mobile'],
		['a mobile container in a browser', () => asMobile(false), 'web'],
		['a mobile container without the native test', () => vi.stubGlobal('Capacitor', {}), 'web'],
		['the desktop bridge', () => asDesktop(), 'desktop'],
		['the desktop bridge and a native mobile container', () => (asDesktop(), asMobile()), 'desktop']
	])('with %s is %s', (_, setup, kind) => {
		setup();
		expect(getPlatformKind()).toBe(kind);
	});

	it('recomputes the predicates on every call', () => {
		expect([isWeb(), isNative(), isDesktop(), isMobile()]).toEqual([true, false, false, false]);
		asMobile();
		expect([isWeb(), isNative(), isDesktop(), isMobile()]).toEqual([false, true, false, true]);
		asDesktop();
		expect([isWeb(), isNative(), isDesktop(), isMobile()]).toEqual([false, true, true, false]);
	});
});

describe('resolveServiceUrl', () => {
	it.each([
		['web', () => undefined, '/api/layout', '/api/layout'],
		['desktop', asDesktop, '/api/layout', `${BASE}/api/layout`],
		['mobile', asMobile, '/api/layout?x=1', `${BASE}/api/layout?x=1`],
		['desktop', asDesktop, 'http://other.test/a', 'http://other.test/a'],
		['desktop', asDesktop, 'https://other.test/a', 'https://other.test/a'],
		['desktop', asDesktop, 'blob:https://app/1234', 'blob:https://app/1234'],
		['mobile', asMobile, 'data:text/plain,hi', 'data:text/plain,hi'],
		['web', () => undefined, 'blob:https://app/1234', 'blob:https://app/1234']
	])('on %s turns %s into %s', (_, setup, path, expected) => {
		setup();
		expect(resolveServiceUrl(path)).toBe(expected);
	});

	it('uses the configured origin without trailing slashes on native kinds only', () => {
		expect(getServiceBaseUrl()).toBe('');
		asDesktop();
		expect(getServiceBaseUrl()).toBe(BASE);
	});

	it('prefers the service the desktop host names over the build setting', () => {
		vi.stubGlobal('__BRENSO__', { serviceUrl: 'https://localhost:40123/', invoke: async () => null, listen: () => () => undefined });
		expect(resolveServiceUrl('/api/layout')).toBe('https://localhost:40123/api/layout');
		vi.stubGlobal('__BRENSO__', { serviceUrl: '', invoke: async () => null, listen: () => () => undefined });
		expect(getServiceBaseUrl()).toBe(BASE);
	});
});

describe('buildServiceRequestInit', () => {
	const form = new FormData();
	const json = JSON.stringify({ name: 'A' });
	const ownHeaders = new Headers({ 'content-type': 'text/csv', 'x-a': '1' });

	it.each([
		['no options', undefined, undefined],
		['GET without headers', { method: 'GET' }, undefined],
		['lower-case get with a header', { method: 'get', headers: { Accept: 'text/html' } }, { Accept: 'text/html' }],
		['POST with a JSON body', { method: 'POST', body: json, headers: { 'X-A': '1' } }, { 'Content-Type': 'application/json', 'X-A': '1' }],
		['POST with form data', { method: 'POST', body: form }, undefined],
		['DELETE without a body', { method: 'delete' }, { 'Content-Type': 'application/json' }],
		['PUT with its own Content-Type', { method: 'PUT', headers: { 'Content-Type': 'text/csv' } }, { 'Content-Type': 'text/csv' }],
		[
			'POST with a lower-case content-type key',
			{ method: 'POST', body: 'a', headers: { 'content-type': 'text/plain' } },
			{ 'Content-Type': 'application/json', 'content-type': 'text/plain' }
		],
		[
			'PATCH with header pairs',
			{ method: 'PATCH', headers: [['X-B', '2']] as [string, string][] },
			[
				['Content-Type', 'application/json'],
				['X-B', '2']
			]
		],
		['POST with a Headers object that has a content type', { method: 'POST', headers: ownHeaders }, ownHeaders]
	])('%s', (_, init, expected) => {
		const built = buildServiceRequestInit(init);
		expect(built.headers).toEqual(expected);
		if (expected && !Array.isArray(expected) && !(expected instanceof Headers)) {
			expect(Object.keys(built.headers as object)).toEqual(Object.keys(expected));
		}
		expect(built.credentials).toBe('include');
	});

	it('adds the JSON type in front of a Headers object without one, keeping its entries', () => {
		const built = buildServiceRequestInit({ method: 'POST', headers: new Headers({ 'x-a': '1' }) });
		const headers = built.headers as Headers;
		expect(headers.get('content-type')).toBe('application/json');
		expect(headers.get('x-a')).toBe('1');
	});

	it('keeps every caller option, including its own credentials mode', () => {
		const signal = new AbortController().signal;
		const built = buildServiceRequestInit({ method: 'post', body: json, signal, credentials: 'omit', cache: 'no-store' });
		expect(built).toMatchObject({ method: 'post', body: json, signal, credentials: 'omit', cache: 'no-store' });
	});
});

describe('serviceFetch', () => {
	it('uses the page fetch with a relative URL on the web', async () => {
		const fetchMock = vi.fn(async () => new Response('{}', { status: 500 }));
		vi.stubGlobal('fetch', fetchMock);
		const response = await serviceFetch('/api/items', { method: 'POST', body: '{}' });
		expect(response.status).toBe(500);
		expect(fetchMock).toHaveBeenCalledWith('/api/items', {
			credentials: 'include',
			method: 'POST',
			body: '{}',
			headers: { 'Content-Type': 'application/json' }
		});
	});

	it('goes through the host HTTP client on the desktop', async () => {
		const fetchMock = vi.fn();
		vi.stubGlobal('fetch', fetchMock);
		const { calls } = installFakeHost({
			http_open: () => ({ rid: 1 }),
			http_send: () => ({ status: 201, statusText: 'Created', url: `${BASE}/api/items`, headers: [], bodyRid: null })
		});
		const [first, second] = await Promise.all([
			serviceFetch('/api/items', { method: 'POST', body: '{}' }),
			serviceFetch('/api/items/2', { method: 'delete' })
		]);
		expect([first.status, second.status]).toEqual([201, 201]);
		expect(fetchMock).not.toHaveBeenCalled();
		const opened = calls.filter((c) => c.cmd === 'http_open').map((c) => c.args);
		expect(opened).toHaveLength(2);
		expect(opened).toContainEqual(
			expect.objectContaining({ method: 'POST', url: `${BASE}/api/items`, headers: [['Content-Type', 'application/json']] })
		);
		expect(opened).toContainEqual(
			expect.objectContaining({ method: 'DELETE', url: `${BASE}/api/items/2`, headers: [['Content-Type', 'application/json']] })
		);
	});
});
