/**
 * Where a sign-in may send the user afterwards. Only paths of this client qualify: a value must
 * start with one slash, and no run of leading slashes may hide a script-capable scheme.
 */
const SCRIPT_SCHEMES = ['javascript:', 'data:', 'vbscript:'];

export function safeReturnTo(value: unknown, fallback = '/'): string {
	if (typeof value !== 'string' || !value.startsWith('/') || value.startsWith('//')) return fallback;
	const afterSlashes = value.replace(/^\/+/, '').toLowerCase();
	if (SCRIPT_SCHEMES.some((scheme) => afterSlashes.startsWith(scheme))) return fallback;
	// Browsers read a backslash like a slash and drop tabs and line breaks, so "/\evil.com" or a
	// slash, a tab and "/evil.com" would leave the site.
	// eslint-disable-next-line no-control-regex -- control characters are what this looks for
	if (/[\\\u0000-\u001f\u007f]/.test(value)) return fallback;
	return value;
}

export const DESKTOP_SCHEME = 'brenso';
export const MOBILE_SCHEME = 'com.brenso.app';

/** The app link the native-callback page hands the one-time token to. */
export function nativeCallbackTarget(token: string, returnTo: string, platform: string): string {
	const scheme = platform === 'desktop' ? DESKTOP_SCHEME : MOBILE_SCHEME;
	return `${scheme}://oauth-callback?token=${encodeURIComponent(token)}&returnTo=${encodeURIComponent(returnTo)}`;
}

/** On native kinds the root of the client is the dashboard. */
export function nativeDestination(path: string): string {
	return path === '/' ? '/dashboard' : path;
}
