/**
 * Recently used provider accounts, kept in local storage so the sign-in page can offer
 * "Continue as …" for each provider.
 */
export const PREVIEWS_KEY = 'oauth_account_previews';

export type Provider = 'google' | 'microsoft' | 'apple';
export const PROVIDERS: readonly Provider[] = ['google', 'microsoft', 'apple'];

export interface AccountPreview {
	provider: Provider;
	email: string;
	name: string;
	lastUsed: number;
}

export type AccountPreviews = Partial<Record<Provider, AccountPreview>>;

function isPreview(value: unknown): value is AccountPreview {
	if (!value || typeof value !== 'object') return false;
	const record = value as Record<string, unknown>;
	return typeof record.email === 'string' && typeof record.provider === 'string';
}

/** The stored previews; anything unreadable counts as none. */
export function readPreviews(): AccountPreviews {
	let parsed: unknown;
	try {
		parsed = JSON.parse(localStorage.getItem(PREVIEWS_KEY) ?? '{}');
	} catch {
		return {};
	}
	if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
	const previews: AccountPreviews = {};
	for (const provider of PROVIDERS) {
		const entry = (parsed as Record<string, unknown>)[provider];
		if (isPreview(entry)) {
			previews[provider] = {
				provider,
				email: entry.email,
				name: typeof entry.name === 'string' ? entry.name : '',
				lastUsed: typeof entry.lastUsed === 'number' ? entry.lastUsed : 0
			};
		}
	}
	return previews;
}

function writePreviews(previews: AccountPreviews): void {
	try {
		localStorage.setItem(PREVIEWS_KEY, JSON.stringify(previews));
	} catch {
		// Storage full or refused: the previews are a convenience only.
	}
}

export function storePreview(provider: Provider, account: { email: string; name?: string | null }, now = Date.now()): void {
	const previews = readPreviews();
	previews[provider] = { provider, email: account.email, name: account.name ?? '', lastUsed: now };
	writePreviews(previews);
}

export function removePreview(provider: Provider): void {
	const previews = readPreviews();
	delete previews[provider];
	writePreviews(previews);
}
