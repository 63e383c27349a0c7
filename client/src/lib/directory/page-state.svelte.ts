/**
 * What the directory list pages share: loading their data (kept on screen while it loads again),
 * the `success` and `userId` hand-overs of the address, and the "View" event of the row menu.
 */
import { untrack } from 'svelte';
import { toast } from 'svelte-sonner';
import { replaceState } from '$app/navigation';
import { page } from '$app/state';
import type { ApiResult } from '$lib/api/core';
import { VIEW_USER_EVENT, withoutKeys } from './handover';

/** Removes query keys from the address without a new history entry. */
export function dropQueryKeys(keys: readonly string[]): void {
	const next = withoutKeys(page.url, keys);
	if (next === null) return;
	try {
		replaceState(next, page.state);
	} catch {
		history.replaceState(history.state, '', next);
	}
}

/** A page's data: loading the first time, then the latest answer. */
export class Loaded<T> {
	status = $state<'loading' | 'ready' | 'failed'>('loading');
	error = $state('');
	value = $state.raw<T | null>(null);

	/** Follows the load's promise; an earlier one that answers late is ignored. */
	follow(pending: Promise<ApiResult<T>>, onReady: (value: T) => void = () => undefined): () => void {
		let current = true;
		pending
			.then((result) => {
				if (!current) return;
				if (result.ok) {
					this.value = result.data;
					this.status = 'ready';
					onReady(result.data);
				} else {
					this.error = result.error;
					this.status = 'failed';
				}
			})
			.catch((error: unknown) => {
				if (!current) return;
				console.error('[directory]', error);
				this.error = error instanceof Error ? error.message : String(error);
				this.status = 'failed';
			});
		return () => {
			current = false;
		};
	}
}

/** Toasts the `success` text the address carries and removes it. Call during component set-up. */
export function showSuccessHandover(): void {
	$effect(() => {
		const message = page.url.searchParams.get('success');
		if (!message) return;
		untrack(() => {
			toast.success(message);
			dropQueryKeys(['success']);
		});
	});
}

/**
 * Opens the person the address names in `userId` once the rows are there, then removes the key.
 * `find` returns whether it found someone to show.
 */
export function openUserHandover(ready: () => boolean, find: (userId: string) => boolean, key = 'userId'): void {
	$effect(() => {
		const userId = page.url.searchParams.get(key);
		if (!userId || !ready()) return;
		untrack(() => {
			find(userId);
			dropQueryKeys([key]);
		});
	});
}

/** Listens for the row menu's "View" while the page is shown. */
export function onViewUser(open: (id: string) => void): void {
	$effect(() => {
		const listener = (event: Event) => {
			const id = (event as CustomEvent<unknown>).detail;
			if (typeof id === 'string') open(id);
		};
		window.addEventListener(VIEW_USER_EVENT, listener);
		return () => window.removeEventListener(VIEW_USER_EVENT, listener);
	});
}
