import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost } from '$lib/platform/testing/fake-host';
import { authApi } from './api';
import { DEEP_LINK_OPENED_EVENT, DEEP_LINK_RECEIVED_EVENT, handleOAuthDesktop, initDesktopDeepLinks } from './desktop';
import { DESKTOP_OAUTH_STARTED_KEY } from './exchange';
import { pageLoader } from './navigation';

let loads: string[];

beforeEach(() => {
	localStorage.clear();
	sessionStorage.clear();
	loads = [];
	vi.spyOn(pageLoader, 'load').mockImplementation((url) => void loads.push(url));
	vi.spyOn(console, 'log').mockImplementation(() => undefined);
	vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => vi.restoreAllMocks());

describe('handleOAuthDesktop', () => {
	it('opens the provider entry of the service in the system browser', async () => {
		const host = installFakeHost({ shell_open: () => null });
		await handleOAuthDesktop('google', '/projects/a b');
		expect(host.calls).toHaveLength(1);
		expect(host.calls[0]!.cmd).toBe('shell_open');
		const opened = new URL(String(host.calls[0]!.args.path));
		expect(opened.origin).toBe('https://localhost:8443');
		expect(opened.pathname).toBe('/auth/google');
		expect(Object.fromEntries(opened.searchParams)).toEqual({ returnTo: '/projects/a b', native: '1', platform: 'desktop' });
		expect(localStorage.getItem(DESKTOP_OAUTH_STARTED_KEY)).not.toBeNull();
		expect(loads).toEqual([]);
	});

	it('returns to the sign-in page when the browser cannot be opened', async () => {
		installFakeHost({
			shell_open: () => {
				throw 'no handler for https';
			}
		});
		await handleOAuthDesktop('microsoft', '/');
		expect(loads).toEqual(['/auth?error=desktop_oauth_failed']);
	});
});

describe('deep-link listeners', () => {
	let startUrls: string[] = [];

	function bridgeWithEvents() {
		const listeners = new Map<string, ((payload: unknown) => void)[]>();
		vi.stubGlobal('__BRENSO__', {
			invoke: async (cmd: string) => (cmd === 'deep_link_get_current' ? [...startUrls] : null),
			listen: (event: string, handler: (payload: unknown) => void) => {
				listeners.set(event, [...(listeners.get(event) ?? []), handler]);
				return () =>
					listeners.set(
						event,
						(listeners.get(event) ?? []).filter((h) => h !== handler)
					);
			}
		});
		return (event: string, payload: unknown) => (listeners.get(event) ?? []).forEach((h) => h(payload));
	}

	it('handles every URL of the opened list and a forwarded second launch', async () => {
		const emit = bridgeWithEvents();
		const stop = initDesktopDeepLinks();
		emit(DEEP_LINK_OPENED_EVENT, ['brenso://projects/a', 'brenso://projects/b']);
		emit(DEEP_LINK_RECEIVED_EVENT, 'brenso://mail/inbox?x=1');
		await Promise.resolve();
		expect(loads).toEqual(['/projects/a', '/projects/b', '/mail/inbox?x=1']);
		stop();
		emit(DEEP_LINK_RECEIVED_EVENT, 'brenso://dashboard');
		expect(loads).toHaveLength(3);
	});

	it('exchanges a forwarded sign-in link while the page is waiting for it', async () => {
		const emit = bridgeWithEvents();
		initDesktopDeepLinks();
		await handleOAuthDesktop('google', '/x');
		const exchange = vi.spyOn(authApi, 'exchangeToken').mockResolvedValue({ ok: true, data: { returnTo: '/x' } });
		emit(DEEP_LINK_RECEIVED_EVENT, 'brenso://oauth-callback?token=one-time&returnTo=%2Fx');
		await vi.waitFor(() => expect(loads).toEqual(['/x']));
		expect(exchange).toHaveBeenCalledWith('one-time');
	});

	it('handles the URLs the program was started with once per run', async () => {
		startUrls = ['brenso://projects/started'];
		bridgeWithEvents();
		initDesktopDeepLinks();
		await vi.waitFor(() => expect(loads).toEqual(['/projects/started']));
		// The host keeps answering with its launch URLs; the next page load must not follow them.
		startUrls = ['brenso://projects/started'];
		initDesktopDeepLinks();
		await new Promise((resolve) => setTimeout(resolve, 10));
		expect(loads).toEqual(['/projects/started']);
	});

	it('logs and carries on without a bridge', () => {
		const error = vi.spyOn(console, 'error');
		initDesktopDeepLinks();
		expect(error).toHaveBeenCalledWith('Failed to initialize desktop deep links:', expect.any(Error));
	});
});
