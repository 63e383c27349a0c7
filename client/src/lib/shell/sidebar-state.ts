/** The sidebar's open state survives restarts in a cookie for seven days. */
export const SIDEBAR_COOKIE = 'sidebar:state';
export const SIDEBAR_COOKIE_MAX_AGE = 60 * 60 * 24 * 7;
export const MOBILE_BREAKPOINT = 768;

export function readSidebarOpen(cookie: string): boolean {
	for (const part of cookie.split(';')) {
		const [name, value] = part.trim().split('=');
		if (name === SIDEBAR_COOKIE) return value !== 'false';
	}
	return true;
}

export function sidebarCookie(open: boolean): string {
	return `${SIDEBAR_COOKIE}=${open}; path=/; max-age=${SIDEBAR_COOKIE_MAX_AGE}`;
}
