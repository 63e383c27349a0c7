// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { createRouteDataInterceptor, handleClientError, installRouteDataInterceptor, isRouteDataRequest, platformDiagnostics } from './hooks';

function asMobile(): void {
	vi.stubGlobal('Capacitor', { isNativePlatform: () => true });
}

describe('route data interception', () => {
	it.each([
		['/projects/abc/__data.json', true],
		['/projects/abc/__data.json?x-sveltekit-invalidated=01', true],
		[new URL('https://app.test/__data.json'), true],
		[new Request('https://app.test/a/__data.json?x-sveltekit-trailing-slash=1'), true],
		['/api/health', false],
		[new URL('https://app.test/api/__data.jsonx'), false],
		[new Request('https://app.test/api/files/__data.json.bak'), false]
	])('recognises %s: %s', (input, expected) => {
		expect(isRouteDataRequest(input)).toBe(expected);
	});

	it('answers route data locally with empty nodes and passes everything else through', async () => {
		vi.spyOn(console, 'log').mockImplementation(() => undefined);
		const underlying = vi.fn(async () => new Response('from network'));
		const wrapped = createRouteDataInterceptor(underlying);

		const local = await wrapped('/org/project/__data.json?x-sveltekit-invalidated=11');
		expect(local.status).toBe(200);
		expect(local.headers.get('content-type')).toBe('application/json');
		expect(await local.json()).toEqual({ type: 'data', nodes: [null, null] });
		expect(underlying).not.toHaveBeenCalled();

		const init = { method: 'POST' };
		expect(await (await wrapped('/api/health', init)).text()).toBe('from network');
		expect(underlying).toHaveBeenCalledWith('/api/health', init);
	});

	it('is installed on native kinds only', () => {
		vi.spyOn(console, 'log').mockImplementation(() => undefined);
		const original = vi.fn(async () => new Response('network'));
		vi.stubGlobal('fetch', original);
		installRouteDataInterceptor();
		expect(globalThis.fetch).toBe(original);

		asMobile();
		installRouteDataInterceptor();
		expect(globalThis.fetch).not.toBe(original);
		expect(console.log).toHaveBeenCalledWith('[hooks.client] Installed __data.json fetch interceptor for native platform');
	});
});

describe('platformDiagnostics', () => {
	it('reports each container global and the kind', () => {
		vi.stubGlobal('__BRENSO_IPC__', { postMessage: async () => null });
		vi.stubGlobal('Capacitor', { isNativePlatform: () => false });
		expect(platformDiagnostics()).toEqual({
			hasDesktopBridge: false,
			hasDesktopIpc: true,
			hasMobileContainer: true,
			isNative: false,
			platformKind: 'web'
		});
	});
});

describe('handleClientError', () => {
	const cases = [
		// kind, error, router message, expected answer, expected verdict log
		['native', new SyntaxError('Unexpected end of JSON input'), 'Internal Error', undefined, 'SUPPRESSING'],
		['native', new SyntaxError('Unexpected token \'<\', "<!doctype" is not valid JSON'), 'Internal Error', undefined, 'SUPPRESSING'],
		['native', new Error('missing'), 'Not Found', undefined, 'SUPPRESSING'],
		['native', new Error('boom'), 'Internal Error', { message: 'Internal Error' }, 'NOT suppressed'],
		['web', new SyntaxError('Unexpected token <'), 'Internal Error', { message: 'Internal Error' }, null],
		['web', 'plain string', '', { message: 'An unexpected error occurred' }, null]
	] as const;

	it.each(cases)('on %s with %s / %s answers %o', (kind, error, routerMessage, expected, verdict) => {
		if (kind === 'native') asMobile();
		const log = vi.spyOn(console, 'log').mockImplementation(() => undefined);
		const logError = vi.spyOn(console, 'error').mockImplementation(() => undefined);

		const answer = handleClientError({ error, status: 500, message: routerMessage, path: '/a/b', routeId: '/[...path]' });

		expect(answer).toEqual(expected);
		expect(log.mock.calls[0]?.[0]).toBe('[hooks.client] ERROR RECEIVED:');
		expect(log.mock.calls[0]?.[1]).toMatchObject({
			status: 500,
			message: routerMessage,
			isNative: kind === 'native',
			path: '/a/b',
			routeId: '/[...path]'
		});
		const lines = log.mock.calls.map((call) => call[0]);
		if (verdict === 'SUPPRESSING') expect(lines).toContain('[hooks.client] SUPPRESSING __data.json error on native platform');
		if (verdict === 'NOT suppressed') {
			expect(lines).toContain('[hooks.client] Native platform error NOT suppressed - will show error page');
		}
		const shown = logError.mock.calls.map((call) => call[0]);
		expect(shown).toEqual(expected ? ['[hooks.client] UNHANDLED ERROR - showing error page:'] : []);
	});
});
