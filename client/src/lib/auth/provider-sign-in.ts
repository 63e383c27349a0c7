/** Starting a provider sign-in on each platform kind. */
import { getPlatformKind, getServiceBaseUrl } from '$lib/platform';
import { authApi } from './api';
import { PENDING_OAUTH_INFO_KEY } from './exchange';
import { fullPageLoad } from './navigation';
import type { Provider } from './previews';
import { nativeDestination, safeReturnTo } from './return-to';

export interface StartOptions {
	/** The stored e-mail of the recent account the user chose, if any. */
	loginHint?: string;
}

/**
 * Resolves `true` when the page is on its way to the provider (or waiting for the system
 * browser), `false` when the sign-in could not start and the buttons should work again.
 */
export async function startProviderSignIn(provider: Provider, returnTo: string, options: StartOptions = {}): Promise<boolean> {
	const kind = getPlatformKind();
	if (kind === 'desktop') {
		let desktop: typeof import('./desktop');
		try {
			desktop = await import('./desktop');
		} catch (error) {
			console.error('Desktop OAuth flow error:', error);
			return false;
		}
		await desktop.handleOAuthDesktop(provider, returnTo);
		return true;
	}
	if (kind === 'mobile') return startMobile(provider, returnTo);
	let target = `/auth/${provider}?returnTo=${encodeURIComponent(returnTo)}`;
	if (options.loginHint) target += `&loginHint=${encodeURIComponent(options.loginHint)}`;
	fullPageLoad(target);
	return true;
}

async function startMobile(provider: Provider, returnTo: string): Promise<boolean> {
	const { openInAppBrowser, requestDeviceToken } = await import('./mobile');
	const entry = `${getServiceBaseUrl()}/auth/${provider}?returnTo=${encodeURIComponent(returnTo)}&native=1&platform=mobile`;
	try {
		const callback = new URL(await openInAppBrowser(entry));
		const token = callback.searchParams.get('token');
		if (!token) {
			fullPageLoad('/auth?error=missing_token');
			return true;
		}
		const answer = await authApi.exchangeToken(token);
		if (!answer.ok) {
			console.error('Mobile OAuth token exchange failed:', answer.error);
			fullPageLoad('/auth?error=token_exchange_failed');
			return true;
		}
		sessionStorage.setItem(PENDING_OAUTH_INFO_KEY, '1');
		await requestDeviceToken();
		const destination = safeReturnTo(answer.data.returnTo || callback.searchParams.get('returnTo') || '/', '/');
		await new Promise((resolve) => setTimeout(resolve, 50));
		fullPageLoad(nativeDestination(destination));
		return true;
	} catch (error) {
		console.error('Mobile OAuth flow error:', error);
		return false;
	}
}
