// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { loadPageData } from './page-data';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: 'https://service.example.test/' }));

const routerData = { fromRouter: true };
const PATH = '/api/project/o1/p1/mail';

function jsonResponse(body: unknown, status = 200): Response {
	return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

function asNative(): void {
	vi.stubGlobal('Capacitor', { isNativePlatform: () => true });
}

describe('loadPageData', () => {
	it('returns the router data on the web without asking the service', async () => {
		const fetchImpl = vi.fn();
		expect(await loadPageData('mail', PATH, routerData, fetchImpl)).toBe(routerData);
		expect(fetchImpl).not.toHaveBeenCalled();
	});

	it('on native kinds returns the answer without its success flag', async () => {
		asNative();
		const fetchImpl = vi.fn(async () => jsonResponse({ success: true, items: [1, 2], total: 2 }));
		expect(await loadPageData('mail', PATH, routerData, fetchImpl)).toEqual({ items: [1, 2], total: 2 });
		expect(fetchImpl).toHaveBeenCalledWith(`https://service.example.test${PATH}`, {
			credentials: 'include',
			headers: { Accept: 'application/json' }
		});
	});

	it.each([
		['a non-2xx answer', async () => jsonResponse({ error: 'Forbidden' }, 403), '[mail] API request failed:'],
		['success false', async () => jsonResponse({ success: false, items: [] }), null],
		['a body that is not JSON', async () => new Response('<html>'), '[mail]'],
		['a network failure', async () => Promise.reject(new Error('offline')), '[mail]']
	])('on native kinds falls back to the router data for %s', async (_, answer, logged) => {
		asNative();
		const logError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		expect(await loadPageData('mail', PATH, routerData, answer)).toBe(routerData);
		if (logged) expect(logError.mock.calls[0]?.[0]).toBe(logged);
		else expect(logError).not.toHaveBeenCalled();
	});

	it('logs status and status text of a failed answer', async () => {
		asNative();
		const logError = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		await loadPageData('dashboard', PATH, {}, async () => new Response('{}', { status: 502, statusText: 'Bad Gateway' }));
		expect(logError).toHaveBeenCalledWith('[dashboard] API request failed:', 502, 'Bad Gateway');
	});
});
