/** Page data of the account settings pages, as their `+page.ts` loads it. */
import { accountApi, type PreferencesPage, type ProfilePage, type SecurityUser } from './api';

async function loaded<T>(what: string, run: () => Promise<{ ok: true; data: T } | { ok: false; status: number; error: string }>): Promise<T | null> {
	try {
		const result = await run();
		if (result.ok) return result.data;
		console.error(`[account] ${what} failed:`, result.status, result.error);
	} catch (error) {
		console.error(`[account] ${what}`, error);
	}
	return null;
}

export async function loadProfile(): Promise<{ profile: ProfilePage | null }> {
	return { profile: await loaded('profile', () => accountApi.profilePage()) };
}

export async function loadPreferences(): Promise<{ preferences: PreferencesPage | null }> {
	return { preferences: await loaded('preferences', () => accountApi.preferencesPage()) };
}

export async function loadSecurity(): Promise<{ user: SecurityUser | null }> {
	const page = await loaded('security', () => accountApi.securityPage());
	return { user: page?.user ?? null };
}
