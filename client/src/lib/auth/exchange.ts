/**
 * Turning the one-time token of a provider sign-in into a session, and the desktop's handling of
 * the `brenso://` links the host hands to the page.
 */
import { authApi } from './api';
import { fullPageLoad } from './navigation';
import { nativeDestination, safeReturnTo } from './return-to';

export const PENDING_OAUTH_INFO_KEY = 'pending_oauth_info_fetch';

/** Set when this client starts a provider sign-in in the system browser; see `callbackExpected`. */
export const DESKTOP_OAUTH_STARTED_KEY = 'desktop_oauth_started';

export function markDesktopOAuthStarted(now = Date.now()): void {
	try {
		localStorage.setItem(DESKTOP_OAUTH_STARTED_KEY, String(now));
	} catch {
		// Without storage the callback below is refused; the user can sign in with a password.
	}
}

/**
 * Any web page can open a `brenso://oauth-callback` link. Only a callback that answers a sign-in
 * started here is accepted, so a stranger's page cannot sign this program into another account.
 */
function callbackExpected(): boolean {
	try {
		return localStorage.getItem(DESKTOP_OAUTH_STARTED_KEY) !== null;
	} catch {
		return false;
	}
}

function clearDesktopOAuthStarted(): void {
	try {
		localStorage.removeItem(DESKTOP_OAUTH_STARTED_KEY);
	} catch {
		// nothing to clear
	}
}

export async function handleDesktopOAuthCallback(url: string): Promise<void> {
	console.log('Processing desktop OAuth callback:', url);
	try {
		const query = new URL(url).searchParams;
		const token = query.get('token');
		const linkReturnTo = query.get('returnTo') || '/dashboard';
		if (!token) {
			console.error('No token in desktop OAuth callback');
			fullPageLoad('/auth?error=missing_token');
			return;
		}
		if (!callbackExpected()) {
			console.warn('Ignoring desktop OAuth callback: no provider sign-in was started in this program');
			return;
		}
		clearDesktopOAuthStarted();
		const answer = await authApi.exchangeToken(token);
		if (answer.ok) {
			console.log('Desktop OAuth token exchange successful');
			sessionStorage.setItem(PENDING_OAUTH_INFO_KEY, '1');
			const destination = safeReturnTo(answer.data.returnTo || linkReturnTo, '/');
			fullPageLoad(nativeDestination(destination));
		} else {
			console.error('Desktop OAuth token exchange failed:', answer.error);
			fullPageLoad('/auth?error=token_exchange_failed');
		}
	} catch (error) {
		console.error('Error processing desktop OAuth callback:', error);
		fullPageLoad('/auth?error=callback_error');
	}
}

const SCHEME_PREFIX = 'brenso:';

/** Handles one URL the host delivered: a sign-in callback or a link to a client route. */
export async function handleDesktopDeepLink(url: string): Promise<void> {
	console.log('Received desktop deep link:', url);
	try {
		if (url.startsWith('brenso://oauth-callback')) {
			await handleDesktopOAuthCallback(url);
			return;
		}
		if (!url.startsWith(SCHEME_PREFIX)) {
			console.log('Unhandled desktop deep link pattern:', url);
			return;
		}
		let rest = url.slice(SCHEME_PREFIX.length);
		if (rest.startsWith('//')) rest = '/' + rest.slice(2);
		const end = rest.search(/[?#]/);
		const path = end === -1 ? rest : rest.slice(0, end);
		// Only paths of this client: a link that would lead elsewhere is not followed.
		if (path !== '' && path !== '/' && safeReturnTo(path, '') === path) {
			console.log('Navigating to deep link path:', path);
			fullPageLoad(path + new URL(url).search);
		} else {
			console.log('Unhandled desktop deep link pattern:', url);
		}
	} catch (error) {
		console.error('Error handling desktop deep link:', error);
	}
}
