/**
 * A configuration page's local copy of its lists, patched from each successful answer: the own
 * lists (the organisation's on its page, the project's on the project page) and, on the project
 * page, the organisation's items with their `isActive` for the project.
 */
import type { ConfigItem } from './api';
import type { ConfigKind } from './texts';

export type ConfigLists = Record<ConfigKind, ConfigItem[]>;

export class ConfigBoard {
	own = $state<ConfigLists>({ type: [], status: [], discipline: [] });
	organisation = $state<ConfigLists>({ type: [], status: [], discipline: [] });

	constructor(own: ConfigLists, organisation?: ConfigLists) {
		this.own = own;
		if (organisation) this.organisation = organisation;
	}

	added(kind: ConfigKind, item: ConfigItem): void {
		this.own[kind] = [...this.own[kind].filter((i) => i.id !== item.id), item];
	}

	/** Defaults are appended; an item the list already holds (same id) is replaced in place. */
	appended(kind: ConfigKind, items: ConfigItem[]): void {
		const incoming = new Map(items.map((item) => [item.id, item]));
		const kept = this.own[kind].map((item) => incoming.get(item.id) ?? item);
		const known = new Set(kept.map((item) => item.id));
		this.own[kind] = [...kept, ...items.filter((item) => !known.has(item.id))];
	}

	/** An edit's answer replaces the item; fields it leaves out keep their value. */
	updated(kind: ConfigKind, item: ConfigItem): void {
		this.own[kind] = this.own[kind].map((i) =>
			i.id === item.id ? { ...i, ...Object.fromEntries(Object.entries(item).filter(([, v]) => v !== undefined)) } : i
		);
	}

	removed(kind: ConfigKind, id: string): void {
		this.own[kind] = this.own[kind].filter((i) => i.id !== id);
	}

	/** Organisation items whose activation succeeded take the new state. */
	activated(kind: ConfigKind, ids: readonly string[], isActive: boolean): void {
		const changed = new Set(ids);
		this.organisation[kind] = this.organisation[kind].map((item) => (changed.has(item.id) ? { ...item, isActive } : item));
	}
}
