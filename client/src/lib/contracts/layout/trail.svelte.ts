/**
 * The crumbs a page under a contract adds after "Contracts" and the contract number (a claim page:
 * "Progress Claims" and "Progress Claim #3"). The contract layout shows the whole trail.
 */
import type { Crumb } from '$lib/shell/header/crumbs';

let current = $state<{ owner: symbol; items: Crumb[] } | null>(null);

export const contractTrail = {
	get items(): Crumb[] {
		return current?.items ?? [];
	}
};

/** Call from a page's script under a contract: its crumbs follow `items` while it is mounted. */
export function useContractTrail(items: () => Crumb[]): void {
	const owner = Symbol('contract page');
	$effect(() => {
		current = { owner, items: items() };
		return () => {
			if (current?.owner === owner) current = null;
		};
	});
}
