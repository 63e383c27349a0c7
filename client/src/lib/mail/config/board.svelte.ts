/**
 * A mail configuration page's local copy of its lists, patched from each successful answer: the
 * page's own items of the four kinds, on the project page the organisation's items with their
 * `isActive`, and the per-type counts of custom fields and reply types (loaded once, then changed
 * locally).
 */
import type { ActivatableKind, MailConfigKind, MailResponse, MailStatus, MailType, OrganisationSummary, TextTemplate } from './api';
import { shiftedCount } from './texts';

export interface OwnLists {
	type: MailType[];
	status: MailStatus[];
	response: MailResponse[];
	template: TextTemplate[];
}

export interface OrganisationLists {
	type: MailType[];
	status: MailStatus[];
	response: MailResponse[];
}

type Item = { id: string };

function patched<T extends Item>(list: T[], item: T): T[] {
	return list.map((entry) =>
		entry.id === item.id ? { ...entry, ...Object.fromEntries(Object.entries(item).filter(([, v]) => v !== undefined)) } : entry
	);
}

export class MailBoard {
	own = $state<OwnLists>({ type: [], status: [], response: [], template: [] });
	organisation = $state<OrganisationLists>({ type: [], status: [], response: [] });
	summary = $state<OrganisationSummary | null>(null);
	fieldCounts = $state<Record<string, number>>({});
	replyCounts = $state<Record<string, number>>({});

	constructor(own: OwnLists, organisation?: OrganisationLists, summary?: OrganisationSummary | null) {
		this.own = own;
		if (organisation) this.organisation = organisation;
		this.summary = summary ?? null;
	}

	list<K extends MailConfigKind>(kind: K): OwnLists[K] {
		return this.own[kind];
	}

	added<K extends MailConfigKind>(kind: K, item: OwnLists[K][number]): void {
		const list = this.own[kind] as Item[];
		this.own[kind] = [...list.filter((entry) => entry.id !== item.id), item] as OwnLists[K];
	}

	/** Default sets are appended; an item the list already holds (same id) is replaced in place. */
	appended<K extends ActivatableKind>(kind: K, items: OwnLists[K]): void {
		const incoming = new Map((items as Item[]).map((item) => [item.id, item]));
		const kept = (this.own[kind] as Item[]).map((item) => incoming.get(item.id) ?? item);
		const known = new Set(kept.map((item) => item.id));
		this.own[kind] = [...kept, ...(items as Item[]).filter((item) => !known.has(item.id))] as OwnLists[K];
	}

	/** An edit's answer replaces the item; fields it leaves out keep their value. */
	updated<K extends MailConfigKind>(kind: K, item: OwnLists[K][number]): void {
		this.own[kind] = patched(this.own[kind] as Item[], item) as OwnLists[K];
	}

	removed(kind: MailConfigKind, id: string): void {
		this.own[kind] = (this.own[kind] as Item[]).filter((item) => item.id !== id) as never;
	}

	/** Organisation items whose activation succeeded take the new state. */
	activated(kind: ActivatableKind, ids: readonly string[], isActive: boolean): void {
		const changed = new Set(ids);
		this.organisation[kind] = (this.organisation[kind] as (Item & { isActive?: boolean })[]).map((item) =>
			changed.has(item.id) ? { ...item, isActive } : item
		) as never;
	}

	shiftFieldCount(typeId: string, by: number): void {
		this.fieldCounts = shiftedCount(this.fieldCounts, typeId, by);
	}
}
