import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '$lib/platform/testing/fake-host';
import { authApi } from './api';
import { DESKTOP_OAUTH_STARTED_KEY, handleDesktopDeepLink, markDesktopOAuthStarted, PENDING_OAUTH_INFO_KEY } from './exchange';
import { pageLoader } from './navigation';

let loads: string[];
let logs: string[];

beforeEach(() => {
	localStorage.clear();
	sessionStorage.clear();
	loads = [];
	logs = [];
	vi.spyOn(pageLoader, 'load').mockImplementation((url) => void loads.push(url));
	for (const level of ['log', 'warn', 'error'] as const) {
		vi.spyOn(console, level).mockImplementation((...args: unknown[]) => void logs.push(String(args[0])));
	}
	installFakeHost({});
});

afterEach(() => vi.restoreAllMocks());

describe('desktop OAuth callback', () => {
	it('exchanges the token once and loads the answer returnTo in full', async () => {
		markDesktopOAuthStarted();
		const exchange = vi.spyOn(authApi, 'exchangeToken').mockResolvedValue({ ok: true, data: { returnTo: '/projects/p1' } });
		await handleDesktopDeepLink('brenso://oauth-callback?token=abc123&returnTo=%2Fignored');
		expect(exchange).toHaveBeenCalledWith('abc123');
		expect(loads).toEqual(['/projects/p1']);
		expect(sessionStorage.getItem(PENDING_OAUTH_INFO_KEY)).toBe('1');
		expect(localStorage.getItem(DESKTOP_OAUTH_STARTED_KEY)).toBeNull();
		expect(logs).toContain('Desktop OAuth token exchange successful');
	});

	it.each([
		['the link returnTo when the answer has none', 'brenso://oauth-callback?token=t&returnTo=%2Fmail%3Ftab%3D2', '/mail?tab=2'],
		['/dashboard for a returnTo of "/"', 'brenso://oauth-callback?token=t&returnTo=%2F', '/dashboard'],
		['/dashboard without returnTo', 'brenso://oauth-callback?token=t', '/dashboard'],
		['/dashboard for a returnTo leaving the client', 'brenso://oauth-callback?token=t&returnTo=%2F%2Fevil.com', '/dashboard']
	])('goes to %s', async (_name, url, expected) => {
		markDesktopOAuthStarted();
		vi.spyOn(authApi, 'exchangeToken').mockResolvedValue({ ok: true, data: {} });
		await handleDesktopDeepLink(url);
		expect(loads).toEqual([expected]);
	});

	it.each([
		['a missing token', 'brenso://oauth-callback?returnTo=%2Fx', null, '/auth?error=missing_token'],
		[
			'a refused token',
			'brenso://oauth-callback?token=used',
			{ ok: false as const, status: 400, error: 'Invalid token', fieldErrors: {} },
			'/auth?error=token_exchange_failed'
		],
		['a failing exchange', 'brenso://oauth-callback?token=t', new Error('offline'), '/auth?error=callback_error']
	])('handles %s', async (_name, url, answer, expected) => {
		markDesktopOAuthStarted();
		const exchange = vi.spyOn(authApi, 'exchangeToken');
		if (answer instanceof Error) exchange.mockRejectedValue(answer);
		else if (answer) exchange.mockResolvedValue(answer);
		await handleDesktopDeepLink(url);
		expect(loads).toEqual([expected]);
		expect(sessionStorage.getItem(PENDING_OAUTH_INFO_KEY)).toBeNull();
	});

	it('ignores a callback when no provider sign-in was started here', async () => {
		const exchange = vi.spyOn(authApi, 'exchangeToken');
		await handleDesktopDeepLink('brenso://oauth-callback?token=strangers-token&returnTo=%2F');
		expect(exchange).not.toHaveBeenCalled();
		expect(loads).toEqual([]);
	});
});

describe('other desktop deep links', () => {
	it.each([
		['brenso://projects/abc?tab=mail&x=1', '/projects/abc?tab=mail&x=1'],
		['brenso://dashboard', '/dashboard'],
		['brenso:/settings', '/settings']
	])('%s loads %s', async (url, expected) => {
		await handleDesktopDeepLink(url);
		expect(loads).toEqual([expected]);
		expect(logs).toContain('Navigating to deep link path:');
	});

	it.each(['brenso://', 'brenso:', 'brenso:///', 'brenso:////evil.com/x', 'https://example.com/'])('leaves %s unhandled', async (url) => {
		await handleDesktopDeepLink(url);
		expect(loads).toEqual([]);
		expect(logs).toContain('Unhandled desktop deep link pattern:');
	});
});
