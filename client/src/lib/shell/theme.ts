import { applyTheme, THEME_STORAGE_KEY, type ThemeChoice } from '$lib/theme';

export { storedTheme, applyTheme, type ThemeChoice } from '$lib/theme';

/** Stores the choice and shows it at once. "system" then follows later system changes. */
export function chooseTheme(choice: ThemeChoice): void {
	try {
		localStorage.setItem(THEME_STORAGE_KEY, choice);
	} catch {
		// Storage refused (private mode): the choice still applies to this page.
	}
	applyTheme(choice);
}
