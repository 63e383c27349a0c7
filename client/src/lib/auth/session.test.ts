import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi } from './api';
import { PENDING_OAUTH_INFO_KEY } from './exchange';
import { PREVIEWS_KEY, storePreview } from './previews';
import { fetchProviderDetailsIfPending } from './session';

beforeEach(() => {
	localStorage.clear();
	sessionStorage.clear();
	history.replaceState(null, '', '/projects/p1?tab=2');
});

afterEach(() => vi.restoreAllMocks());

describe('provider account details after sign-in', () => {
	it('does nothing without the marker or the flag', async () => {
		const info = vi.spyOn(authApi, 'oauthInfo');
		await fetchProviderDetailsIfPending(vi.fn());
		expect(info).not.toHaveBeenCalled();
	});

	it('takes fromOAuth out of the address and stores the linked accounts, keeping the others', async () => {
		history.replaceState(null, '', '/projects/p1?tab=2&fromOAuth=1');
		storePreview('microsoft', { email: 'old@example.com', name: 'Old' }, 5);
		vi.spyOn(authApi, 'oauthInfo').mockResolvedValue({ ok: true, data: { google: { email: 'g@example.com', name: 'G' }, microsoft: null } });
		const replaced: string[] = [];
		await fetchProviderDetailsIfPending(
			(url) => replaced.push(url.pathname + url.search),
			() => 42
		);
		expect(replaced).toEqual(['/projects/p1?tab=2']);
		expect(JSON.parse(localStorage.getItem(PREVIEWS_KEY)!)).toEqual({
			microsoft: { provider: 'microsoft', email: 'old@example.com', name: 'Old', lastUsed: 5 },
			google: { provider: 'google', email: 'g@example.com', name: 'G', lastUsed: 42 }
		});
	});

	it('clears the flag, changes the address even when the router cannot yet, and logs a failed fetch', async () => {
		history.replaceState(null, '', '/x?fromOAuth=1');
		sessionStorage.setItem(PENDING_OAUTH_INFO_KEY, '1');
		vi.spyOn(authApi, 'oauthInfo').mockRejectedValue(new Error('401'));
		const error = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		await fetchProviderDetailsIfPending(() => {
			throw new TypeError('router not ready');
		});
		expect(location.pathname + location.search).toBe('/x');
		expect(sessionStorage.getItem(PENDING_OAUTH_INFO_KEY)).toBeNull();
		expect(error).toHaveBeenCalledWith('Failed to fetch OAuth info:', expect.any(Error));
	});
});
