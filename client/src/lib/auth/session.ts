/** Sign-out per platform kind, and the provider account details fetched after a provider sign-in. */
import { getPlatformKind } from '$lib/platform';
import { authApi } from './api';
import { PENDING_OAUTH_INFO_KEY } from './exchange';
import { fullPageLoad } from './navigation';
import { storePreview } from './previews';

export async function signOut(): Promise<void> {
	const kind = getPlatformKind();
	if (kind === 'web') {
		fullPageLoad('/auth/signout');
		return;
	}
	if (kind === 'mobile') {
		const { deleteDeviceToken } = await import('./mobile');
		await deleteDeviceToken();
	}
	const ended = await authApi.signout().catch(() => null);
	if (!ended?.ok) console.warn('[Logout] API signout failed, continuing to auth page');
	fullPageLoad('/auth');
}

export const FROM_OAUTH_KEY = 'fromOAuth';

/**
 * A provider sign-in on the web comes back with `fromOAuth` in the address. A route may redirect
 * (for example "/" to the dashboard) before the root layout mounts and drop the key, so it is
 * noted as the session flag as soon as this module loads.
 */
export function noteProviderReturn(): void {
	try {
		if (new URLSearchParams(window.location.search).has(FROM_OAUTH_KEY)) {
			sessionStorage.setItem(PENDING_OAUTH_INFO_KEY, '1');
		}
	} catch {
		// No window or no storage: the details are fetched after the next provider sign-in.
	}
}

noteProviderReturn();

/**
 * After a provider sign-in (the `fromOAuth` query key on the web, the session flag on native
 * kinds) remembers the linked provider accounts for the sign-in page's "Continue as …".
 * `replaceAddress` changes the address without a new history entry.
 */
export async function fetchProviderDetailsIfPending(replaceAddress: (url: URL) => void, now = () => Date.now()): Promise<void> {
	const url = new URL(window.location.href);
	const fromOAuth = url.searchParams.has(FROM_OAUTH_KEY);
	let pending: boolean;
	try {
		pending = sessionStorage.getItem(PENDING_OAUTH_INFO_KEY) === '1';
	} catch {
		pending = false;
	}
	if (!fromOAuth && !pending) return;
	if (fromOAuth) {
		url.searchParams.delete(FROM_OAUTH_KEY);
		try {
			replaceAddress(url);
		} catch {
			// Before the router has started: change the address directly, keeping its history state.
			history.replaceState(history.state, '', url);
		}
	}
	try {
		sessionStorage.removeItem(PENDING_OAUTH_INFO_KEY);
	} catch {
		// nothing to clear
	}
	try {
		const info = await authApi.oauthInfo();
		if (!info.ok) throw new Error(`oauth-info answered ${info.status}`);
		for (const provider of ['google', 'microsoft'] as const) {
			const account = info.data[provider];
			if (account?.email) storePreview(provider, { email: account.email, name: account.name ?? '' }, now());
		}
	} catch (error) {
		console.error('Failed to fetch OAuth info:', error);
	}
}
