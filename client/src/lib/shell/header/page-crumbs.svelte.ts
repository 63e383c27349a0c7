import type { Crumb } from './crumbs';

/**
 * Crumbs a page names for itself, shown in the header instead of those derived from its address.
 * A page sets them while it is on screen (see `usePageCrumbs`).
 */
let current = $state<{ owner: symbol; items: Crumb[] } | null>(null);

export const pageCrumbs = {
	get items(): Crumb[] | null {
		return current?.items ?? null;
	}
};

/** Call from a page's script: its crumbs follow `items` while the page is mounted. */
export function usePageCrumbs(items: () => Crumb[]): void {
	const owner = Symbol('page');
	$effect(() => {
		current = { owner, items: items() };
		return () => {
			if (current?.owner === owner) current = null;
		};
	});
}
