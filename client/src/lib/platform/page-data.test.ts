// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { loadPageData, pageDataEndpoint } from './page-data';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: 'https://service.example.test/' }));

const routerData = { fromRouter: true };
const MAIL = pageDataEndpoint('/api/project/{organisationId}/{projectId}/mail');
const PARAMS = { organisationId: 'o1', projectId: 'p 1' };

function jsonResponse(body: unknown, status = 200): Response {
	return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

function asNative(): void {
	vi.stubGlobal('Capacitor', { isNativePlatform: () => true });
}

describe('loadPageData', () => {
	it('asks the service in a browser tab too: the single-page build has no server-side data', async () => {
		const send = vi.fn(async () => jsonResponse({ success: true, items: [] }));
		expect(await loadPageData('mail', MAIL, PARAMS, routerData, send)).toEqual({ items: [] });
		expect(send).toHaveBeenCalledTimes(1);
	});

	it('on native kinds returns the answer without its success flag', async () => {
		asNative();
		const send = vi.fn(async () => jsonResponse({ success: true, items: [1, 2], total: 2 }));
		expect(await loadPageData('mail', MAIL, PARAMS, routerData, send)).toEqual({ items: [1, 2], total: 2 });
		expect(send).toHaveBeenCalledWith('/api/project/o1/p%201/mail', { headers: { Accept: 'application/json' } });
	});

	it('goes to the service named by the build through serviceFetch', async () => {
		asNative();
		const fetch = vi.fn(async (_url: string, _init?: RequestInit) => jsonResponse({ success: true }));
		vi.stubGlobal('fetch', fetch);
		await loadPageData('mail', MAIL, PARAMS, routerData);
		expect(fetch.mock.calls[0]![0]).toBe('https://service.example.test/api/project/o1/p%201/mail');
		expect(fetch.mock.calls[0]![1]).toMatchObject({ credentials: 'include' });
	});

	it.each([
		['a non-2xx answer', async () => jsonResponse({ error: 'Forbidden' }, 403), ['[mail] API request failed:', 403, 'Forbidden']],
		['success false', async () => jsonResponse({ success: false, items: [] }), ['[mail] API request failed:', 200, 'Failed to load the page']],
		['a body that is not JSON', async () => new Response('<html>'), null],
		['a network failure', async () => Promise.reject(new Error('offline')), ['[mail]', new Error('offline')]]
	])('on native kinds falls back to the router data for %s', async (_, answer, logged) => {
		asNative();
		const logError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		expect(await loadPageData('mail', MAIL, PARAMS, routerData, answer)).toBe(routerData);
		if (logged) expect(logError).toHaveBeenCalledWith(...logged);
		else expect(logError).toHaveBeenCalled();
	});
});
