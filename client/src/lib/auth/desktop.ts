/**
 * The desktop side of provider sign-in: the entry page opens in the system browser through the
 * host's shell open, and the result comes back as a `brenso://` link through the host's events.
 */
import { PUBLIC_SERVICE_BASE_URL } from '$env/static/public';
import { getServiceBaseUrl, invokeHost, type DesktopBridge, type UnlistenFn } from '$lib/platform';
import { handleDesktopDeepLink, markDesktopOAuthStarted } from './exchange';
import { fullPageLoad } from './navigation';

export { handleDesktopOAuthCallback } from './exchange';

/** Used when the build sets no service base URL. */
const DEFAULT_SERVICE_ORIGIN = 'https://localhost:8443';

/** The URLs the operating system opened the program with (a list per event). */
export const DEEP_LINK_OPENED_EVENT = 'deep-link-opened';
/** A second launch's `brenso://` argument, forwarded by the running instance (one URL). */
export const DEEP_LINK_RECEIVED_EVENT = 'deep-link-received';

export function providerEntryUrl(provider: string, returnTo: string): string {
	const origin = getServiceBaseUrl() || PUBLIC_SERVICE_BASE_URL.replace(/\/+$/, '') || DEFAULT_SERVICE_ORIGIN;
	const query = `returnTo=${encodeURIComponent(returnTo)}&native=1&platform=desktop`;
	return `${origin}/auth/${encodeURIComponent(provider)}?${query}`;
}

export async function handleOAuthDesktop(provider: string, returnTo: string): Promise<void> {
	const url = providerEntryUrl(provider, returnTo);
	console.log('Opening OAuth in system browser:', url);
	try {
		markDesktopOAuthStarted();
		await invokeHost('shell_open', { path: url });
	} catch (error) {
		console.error('Desktop OAuth flow error:', error);
		fullPageLoad('/auth?error=desktop_oauth_failed');
	}
}

function urlsOf(payload: unknown): string[] {
	if (typeof payload === 'string') return [payload];
	if (Array.isArray(payload)) return payload.filter((item): item is string => typeof item === 'string');
	return [];
}

/** Remembered for the web view's session, so a page load does not follow the launch links again. */
export const LAUNCH_LINKS_HANDLED_KEY = 'brenso_launch_links_handled';

/** The URLs the program was started with, handled once per run of the host. */
function handleLaunchLinks(handle: (payload: unknown) => void): void {
	try {
		if (sessionStorage.getItem(LAUNCH_LINKS_HANDLED_KEY)) return;
		sessionStorage.setItem(LAUNCH_LINKS_HANDLED_KEY, '1');
	} catch {
		return;
	}
	invokeHost('deep_link_get_current').then(handle, (error: unknown) => {
		console.error('Failed to read the start-up deep links:', error);
	});
}

/** Starts listening for deep links; returns the function that stops listening. */
export function initDesktopDeepLinks(): UnlistenFn {
	try {
		const bridge = (globalThis as { __BRENSO__?: DesktopBridge }).__BRENSO__;
		if (!bridge || typeof bridge.listen !== 'function') throw new Error('The desktop bridge is not available');
		const handle = (payload: unknown): void => {
			for (const url of urlsOf(payload)) void handleDesktopDeepLink(url);
		};
		const stops = [bridge.listen(DEEP_LINK_OPENED_EVENT, handle), bridge.listen(DEEP_LINK_RECEIVED_EVENT, handle)];
		console.log('Desktop deep link listeners initialized');
		handleLaunchLinks(handle);
		return () => stops.forEach((stop) => stop());
	} catch (error) {
		console.error('Failed to initialize desktop deep links:', error);
		return () => undefined;
	}
}
