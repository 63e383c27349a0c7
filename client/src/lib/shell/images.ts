import { resolveServiceUrl } from '$lib/platform';

const ORGANISATION_IMAGES = '/api/organisations/image/';
const PROJECT_IMAGES = '/api/projects/image/';

/** The placeholder a project without a logo carries. */
export const PLACEHOLDER_LOGO = 'Building';

/**
 * Turns a logo reference into an address to load, or null when an icon shows instead (no value, or
 * the placeholder "Building").
 */
export function resolveImageRef(value: string | null | undefined): string | null {
	if (!value || value === PLACEHOLDER_LOGO) return null;
	if (value.startsWith('http')) return value;
	if (value.startsWith(ORGANISATION_IMAGES) || value.startsWith(PROJECT_IMAGES)) return resolveServiceUrl(value);
	if (value.startsWith('projects/')) return resolveServiceUrl(PROJECT_IMAGES + value);
	// Any other value, "organisations/…" included, is an organisation image key.
	return resolveServiceUrl(ORGANISATION_IMAGES + value);
}

/** A freshly uploaded image's address with a marker that defeats the web view's cache. */
export function cacheBusted(url: string, now = Date.now()): string {
	return `${url}${url.includes('?') ? '&' : '?'}t=${now}`;
}
