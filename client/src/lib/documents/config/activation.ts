/**
 * "Activate All" and "Deactivate All" on the project page: one request per organisation item not
 * yet in the wanted state, all at once; the items whose request succeeded change, the others stay.
 */
import type { ApiResult } from '$lib/api/core';

interface Activatable {
	id: string;
	isActive?: boolean;
}

/** The items a switch-all must change: those not already in the wanted state. */
export function pendingActivations<T extends Activatable>(items: readonly T[], wanted: boolean): T[] {
	return items.filter((item) => Boolean(item.isActive) !== wanted);
}

export interface SwitchAllOutcome {
	/** Ids whose request succeeded, now in the wanted state. */
	changed: string[];
	/** The failures' texts, in the items' order. */
	failures: string[];
	/** How many requests went out. */
	sent: number;
}

/** Sends the activation of every pending item in parallel and reports what changed. */
export async function switchAll<T extends Activatable>(
	items: readonly T[],
	wanted: boolean,
	send: (item: T) => Promise<ApiResult<unknown>>
): Promise<SwitchAllOutcome> {
	const pending = pendingActivations(items, wanted);
	const results = await Promise.all(
		pending.map((item) => send(item).catch((): ApiResult<unknown> => ({ ok: false, status: 0, error: '', fieldErrors: {} })))
	);
	const changed: string[] = [];
	const failures: string[] = [];
	results.forEach((result, index) => {
		if (result.ok) changed.push(pending[index]!.id);
		else failures.push(result.error);
	});
	return { changed, failures, sent: pending.length };
}

/**
 * The toast after a switch-all: the success text when every request succeeded (also when none was
 * needed), else the first failure's own text, or the fixed text when the service gave none.
 */
export function switchAllToast(
	outcome: SwitchAllOutcome,
	texts: { done: string; failed: string; requestFallback: string }
): { kind: 'success' | 'error'; text: string } {
	if (!outcome.failures.length) return { kind: 'success', text: texts.done };
	const own = outcome.failures.find((text) => text && text !== texts.requestFallback);
	return { kind: 'error', text: own ?? texts.failed };
}
