/** The theme the user chose; kept in local storage under "theme", absent meaning "system". */
export type ThemeChoice = 'light' | 'dark' | 'system';

export const THEME_STORAGE_KEY = 'theme';

export function storedTheme(): ThemeChoice {
	try {
		const value = localStorage.getItem(THEME_STORAGE_KEY);
		return value === 'light' || value === 'dark' ? value : 'system';
	} catch {
		return 'system';
	}
}

function systemPrefersDark(): boolean {
	return typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
}

/** Puts the theme on the document element: class "dark" when dark, the choice in data-theme. */
export function applyTheme(choice: ThemeChoice = storedTheme()): void {
	const dark = choice === 'dark' || (choice === 'system' && systemPrefersDark());
	const root = document.documentElement;
	root.classList.toggle('dark', dark);
	root.setAttribute('data-theme', choice);
}

/** Follows system colour-scheme changes while the stored choice is "system". Returns the stop. */
export function followSystemTheme(): () => void {
	if (typeof matchMedia !== 'function') return () => undefined;
	const query = matchMedia('(prefers-color-scheme: dark)');
	const onChange = (): void => {
		if (storedTheme() === 'system') applyTheme('system');
	};
	query.addEventListener('change', onChange);
	return () => query.removeEventListener('change', onChange);
}
