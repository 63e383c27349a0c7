/**
 * The schedule as a tree: rows under their parents, siblings by `order`, the rows on screen with
 * collapsed sections left out, section totals and the rows that claims lock.
 */
import type Big from 'big.js';
import { parseExact, toMoney } from '$lib/money';
import type { ScheduleItem } from './types';

export interface TreeNode {
	item: ScheduleItem;
	/** Depth in the tree, 0 at the root. */
	depth: number;
	children: TreeNode[];
}

export interface ScheduleTree {
	roots: TreeNode[];
	byId: Map<string, TreeNode>;
	/** The id of each row's parent as placed in the tree (null at the root). */
	parentOf: Map<string, string | null>;
	/** Every row, depth first in display order. */
	ordered: TreeNode[];
}

/** A row's `order` as a number: the service may send it as text; text that does not parse counts as 0. */
export function orderNumber(order: unknown): number {
	const value = typeof order === 'number' ? order : typeof order === 'string' ? Number(order.trim() || 'x') : NaN;
	return Number.isFinite(value) ? value : 0;
}

function figure(value: unknown): number | null {
	if (value === null || value === undefined || value === '') return null;
	const number = typeof value === 'number' ? value : typeof value === 'string' ? Number(value.trim() || 'x') : NaN;
	return Number.isFinite(number) ? number : null;
}

/** A row as the service or a form may send it (figures as text, missing fields) in the editor's shape. */
export function normaliseItem(raw: Partial<Record<keyof ScheduleItem, unknown>> & { id: string }): ScheduleItem {
	const text = (value: unknown) => (value === null || value === undefined ? null : String(value));
	return {
		id: raw.id,
		type: raw.type === 'section' ? 'section' : 'item',
		itemNumber: text(raw.itemNumber) ?? '',
		description: text(raw.description) ?? '',
		parentId: raw.parentId ? String(raw.parentId) : null,
		level: figure(raw.level) ?? 0,
		order: orderNumber(raw.order),
		quantity: figure(raw.quantity),
		unitOfMeasure: text(raw.unitOfMeasure),
		rate: figure(raw.rate),
		totalValue: figure(raw.totalValue),
		budgetCode: text(raw.budgetCode),
		taxRateId: raw.taxRateId ? String(raw.taxRateId) : null
	};
}

function sortSiblings(nodes: TreeNode[], position: Map<string, number>): void {
	nodes.sort((a, b) => a.item.order - b.item.order || position.get(a.item.id)! - position.get(b.item.id)!);
}

/**
 * Builds the tree: each row under its parent, a row whose parent is missing at the root, siblings
 * by `order` ascending (list position breaks ties). Rows caught in a parent cycle, which no root
 * reaches, are placed at the root too, so nothing in the list is ever hidden.
 */
export function buildTree(items: readonly ScheduleItem[]): ScheduleTree {
	const byId = new Map<string, TreeNode>();
	const position = new Map<string, number>();
	items.forEach((item, index) => {
		if (byId.has(item.id)) return;
		byId.set(item.id, { item, depth: 0, children: [] });
		position.set(item.id, index);
	});
	const roots: TreeNode[] = [];
	const parentOf = new Map<string, string | null>();
	for (const node of byId.values()) {
		const parentId = node.item.parentId;
		const parent = parentId !== null && parentId !== node.item.id ? byId.get(parentId) : undefined;
		if (parent) parent.children.push(node);
		else roots.push(node);
		parentOf.set(node.item.id, parent ? parentId : null);
	}

	const ordered: TreeNode[] = [];
	const walk = (nodes: TreeNode[], depth: number) => {
		sortSiblings(nodes, position);
		// An explicit stack keeps deep schedules off the call stack.
		const stack: { nodes: TreeNode[]; index: number; depth: number }[] = [{ nodes, index: 0, depth }];
		while (stack.length > 0) {
			const top = stack[stack.length - 1]!;
			if (top.index >= top.nodes.length) {
				stack.pop();
				continue;
			}
			const node = top.nodes[top.index++]!;
			node.depth = top.depth;
			ordered.push(node);
			if (node.children.length > 0) {
				sortSiblings(node.children, position);
				stack.push({ nodes: node.children, index: 0, depth: top.depth + 1 });
			}
		}
	};
	walk(roots, 0);

	if (ordered.length < byId.size) {
		const reached = new Set(ordered.map((node) => node.item.id));
		for (const node of byId.values()) {
			if (reached.has(node.item.id)) continue;
			// Break the cycle at this row: it becomes a root with its subtree.
			const parent = byId.get(node.item.parentId!);
			if (parent) parent.children = parent.children.filter((child) => child !== node);
			roots.push(node);
			parentOf.set(node.item.id, null);
			const start = ordered.length;
			walk([node], 0);
			for (const added of ordered.slice(start)) reached.add(added.item.id);
		}
		sortSiblings(roots, position);
	}
	return { roots, byId, parentOf, ordered };
}

/** One line on screen. */
export interface VisibleRow {
	item: ScheduleItem;
	depth: number;
	hasChildren: boolean;
	/** The last line of its sibling group on screen: the last sibling, not an open section with children. */
	lastInGroup: boolean;
}

/**
 * The rows on screen, depth first, leaving out what collapsed sections hold. Given the lines of the
 * previous call (by id), a line whose row and marks are unchanged is handed back as the same
 * object, so a screen keyed on them redraws only the lines that changed.
 */
export function visibleRows(tree: ScheduleTree, collapsed: ReadonlySet<string>, previous?: ReadonlyMap<string, VisibleRow>): VisibleRow[] {
	const rows: VisibleRow[] = [];
	const visit = (nodes: TreeNode[]) => {
		nodes.forEach((node, index) => {
			const open = node.children.length > 0 && !collapsed.has(node.item.id);
			const hasChildren = node.children.length > 0;
			const lastInGroup = index === nodes.length - 1 && !open;
			const before = previous?.get(node.item.id);
			const same =
				before &&
				before.item === node.item &&
				before.depth === node.depth &&
				before.hasChildren === hasChildren &&
				before.lastInGroup === lastInGroup;
			rows.push(same ? before : { item: node.item, depth: node.depth, hasChildren, lastInGroup });
			if (open) visit(node.children);
		});
	};
	visit(tree.roots);
	return rows;
}

/** Whole cents of a figure by the money rule, remembered per value: sums run on every keystroke. */
const centsCache = new Map<number, bigint>();
function cents(value: number | null): bigint | null {
	if (value === null) return null;
	let known = centsCache.get(value);
	if (known === undefined) {
		const amount = toMoney(value);
		if (amount === null) return null;
		known = BigInt(amount.times(100).toFixed(0));
		if (centsCache.size > 100_000) centsCache.clear();
		centsCache.set(value, known);
	}
	return known;
}

function fromCents(total: bigint): Big {
	const negative = total < 0n;
	const whole = negative ? -total : total;
	return parseExact(`${negative ? '-' : ''}${whole / 100n}.${(whole % 100n).toString().padStart(2, '0')}`)!;
}

/** Each section's total: the exact sum of its items' `totalValue` through all subsections. */
export function sectionTotals(tree: ScheduleTree): Map<string, Big> {
	const sums = new Map<string, bigint>();
	// Children come after their parent in `ordered`, so walking it backwards sums bottom-up.
	for (let index = tree.ordered.length - 1; index >= 0; index--) {
		const node = tree.ordered[index]!;
		if (node.item.type !== 'section') continue;
		let sum = 0n;
		for (const child of node.children) sum += (child.item.type === 'section' ? sums.get(child.item.id) : cents(child.item.totalValue)) ?? 0n;
		sums.set(node.item.id, sum);
	}
	return new Map([...sums].map(([id, sum]) => [id, fromCents(sum)]));
}

/**
 * The tree after one row's contents changed (what typing into a row does) without building it
 * again; null when the change moves the row (its parent, order or type), which needs a new tree.
 * The nodes are shared: `tree` describes the new contents too afterwards.
 */
export function withRowContent(tree: ScheduleTree, item: ScheduleItem): ScheduleTree | null {
	const node = tree.byId.get(item.id);
	if (!node) return null;
	const before = node.item;
	if (before.parentId !== item.parentId || before.order !== item.order || before.type !== item.type) return null;
	node.item = item;
	return { ...tree };
}

/**
 * Section totals after one item's `totalValue` went from `before` to `after`: only the sections
 * above it change, by the difference in whole cents, so the result is exactly what summing the
 * new list gives.
 */
export function totalsWithRow(
	totals: ReadonlyMap<string, Big>,
	tree: ScheduleTree,
	id: string,
	before: number | null,
	after: number | null
): Map<string, Big> {
	const next = new Map(totals);
	const delta = (cents(after) ?? 0n) - (cents(before) ?? 0n);
	if (delta === 0n) return next;
	const change = fromCents(delta);
	for (let up = tree.parentOf.get(id); up; up = tree.parentOf.get(up)) {
		const total = next.get(up);
		if (total) next.set(up, total.plus(change));
	}
	return next;
}

/** The schedule's total: every item's `totalValue`, exactly. */
export function scheduleTotal(items: readonly ScheduleItem[]): Big {
	let sum = 0n;
	for (const item of items) if (item.type === 'item') sum += cents(item.totalValue) ?? 0n;
	return fromCents(sum);
}

/** The ids of a row's descendants (not the row itself). */
export function descendantIds(tree: ScheduleTree, id: string): Set<string> {
	const found = new Set<string>();
	const stack = [...(tree.byId.get(id)?.children ?? [])];
	while (stack.length > 0) {
		const node = stack.pop()!;
		found.add(node.item.id);
		stack.push(...node.children);
	}
	return found;
}

/** Locked rows: every claimed row and every section above one. */
export function lockedIds(tree: ScheduleTree, claimed: Iterable<string>): Set<string> {
	const locked = new Set<string>();
	for (const id of claimed) {
		if (!tree.byId.has(id)) continue;
		let current: string | null | undefined = id;
		while (current && !locked.has(current)) {
			locked.add(current);
			current = tree.parentOf.get(current);
		}
	}
	return locked;
}
