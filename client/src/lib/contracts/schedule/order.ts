/**
 * Where rows go when they move: the order arithmetic among siblings (drop, Move dialog, the handle
 * menu's moves, bulk moves), the new parent and levels, and which sections may take a row.
 */
import type { ScheduleItem } from './types';
import type { ScheduleTree } from './tree';
import { descendantIds } from './tree';

/** The orders of a parent's children in display order, without the row being moved. */
export function siblingOrders(tree: ScheduleTree, parentId: string | null, excludeIds: ReadonlySet<string> = new Set()): number[] {
	const nodes = parentId === null ? tree.roots : (tree.byId.get(parentId)?.children ?? []);
	return nodes.filter((node) => !excludeIds.has(node.item.id)).map((node) => node.item.order);
}

/**
 * The order for a row placed at `position` among `orders` (the target siblings, moved row left
 * out): before the first = its order − 1, past the end = the last one's + 1, otherwise the mean of
 * the two neighbours; 0 without siblings.
 */
export function orderAt(orders: readonly number[], position: number): number {
	if (orders.length === 0) return 0;
	if (position <= 0) return orders[0]! - 1;
	if (position >= orders.length) return orders[orders.length - 1]! + 1;
	return (orders[position - 1]! + orders[position]!) / 2;
}

/**
 * The list with the rows given new parents and orders; the moved rows and their subtrees take the
 * levels of their new places.
 */
function relocate(
	items: readonly ScheduleItem[],
	tree: ScheduleTree,
	moves: Map<string, { parentId: string | null; order: number }>
): ScheduleItem[] {
	const levelOf = (parentId: string | null) => (parentId === null ? 0 : (tree.byId.get(parentId)?.depth ?? -1) + 1);
	const newLevel = new Map<string, number>();
	for (const [id, move] of moves) {
		const base = levelOf(move.parentId);
		const oldDepth = tree.byId.get(id)?.depth ?? 0;
		newLevel.set(id, base);
		for (const below of descendantIds(tree, id)) newLevel.set(below, base + (tree.byId.get(below)!.depth - oldDepth));
	}
	return items.map((item) => {
		const move = moves.get(item.id);
		const level = newLevel.get(item.id);
		if (!move && (level === undefined || level === item.level)) return item;
		return move ? { ...item, parentId: move.parentId, order: move.order, level: level! } : { ...item, level: level! };
	});
}

/** Sections that may take `id` as a child: not the row itself nor any of its descendants. */
export function allowedParent(tree: ScheduleTree, id: string, parentId: string | null): boolean {
	if (parentId === null) return true;
	const parent = tree.byId.get(parentId);
	if (!parent || parent.item.type !== 'section' || parentId === id) return false;
	return !descendantIds(tree, id).has(parentId);
}

/** The row placed at `position` under `parentId` (null: the root); null when the place is refused. */
export function moveRow(
	items: readonly ScheduleItem[],
	tree: ScheduleTree,
	id: string,
	parentId: string | null,
	position: number
): ScheduleItem[] | null {
	if (!tree.byId.has(id) || !allowedParent(tree, id, parentId)) return null;
	const order = orderAt(siblingOrders(tree, parentId, new Set([id])), position);
	return relocate(items, tree, new Map([[id, { parentId, order }]]));
}

export type HandleMove = 'top' | 'up' | 'down' | 'bottom';

/**
 * The handle menu's moves within the row's own siblings: to the top (smallest order − 1000), up
 * (before the previous sibling: its order − 1000 when it is the first, else the mean of the two
 * orders before the row), down (the mirror image, + 1000 at the end), to the bottom (largest
 * order + 1000). Null when the row is already there.
 */
export function handleMoveOrder(tree: ScheduleTree, id: string, move: HandleMove): number | null {
	const node = tree.byId.get(id);
	if (!node) return null;
	const parentId = tree.parentOf.get(id) ?? null;
	const siblings = parentId === null ? tree.roots : tree.byId.get(parentId)!.children;
	const orders = siblings.map((sibling) => sibling.item.order);
	const index = siblings.indexOf(node);
	const last = siblings.length - 1;
	switch (move) {
		case 'top':
			return index === 0 ? null : Math.min(...orders) - 1000;
		case 'bottom':
			return index === last ? null : Math.max(...orders) + 1000;
		case 'up':
			if (index === 0) return null;
			return index === 1 ? orders[0]! - 1000 : (orders[index - 2]! + orders[index - 1]!) / 2;
		case 'down':
			if (index === last) return null;
			return index === last - 1 ? orders[last]! + 1000 : (orders[index + 1]! + orders[index + 2]!) / 2;
	}
}

export function applyHandleMove(items: readonly ScheduleItem[], tree: ScheduleTree, id: string, move: HandleMove): ScheduleItem[] | null {
	const order = handleMoveOrder(tree, id, move);
	if (order === null) return null;
	return items.map((item) => (item.id === id ? { ...item, order } : item));
}

/**
 * Orders for `count` rows placed together between `before` and `after` (the neighbouring sibling
 * orders, undefined at either end), keeping their relative order: start + 100 × index, where start
 * is the first sibling's order − 1000 at the top, the last one's + 1000 at the end, else the mean
 * of the neighbours. Where those steps would run past the next sibling (many rows at the top, or
 * any block between two rows), the block is spread evenly below that sibling instead, so the rows
 * land where they were put.
 */
export function blockOrders(before: number | undefined, after: number | undefined, count: number): number[] {
	let start: number;
	if (before === undefined && after === undefined) start = 0;
	else if (before === undefined) start = after! - 1000;
	else if (after === undefined) start = before + 1000;
	else start = (before + after) / 2;
	const orders = Array.from({ length: count }, (_, index) => start + 100 * index);
	if (after === undefined || count === 0 || orders[count - 1]! < after) return orders;
	const low = before ?? after - 100 * (count + 1);
	const step = (after - low) / (count + 1);
	return Array.from({ length: count }, (_, index) => low + step * (index + 1));
}

/**
 * The rows (in display order) moved together to `position` among the children of `parentId`, as
 * the bulk move places them. Null when the target is refused for any of them.
 */
export function moveBlock(
	items: readonly ScheduleItem[],
	tree: ScheduleTree,
	ids: readonly string[],
	parentId: string | null,
	position: number
): ScheduleItem[] | null {
	if (ids.length === 0 || ids.some((id) => !tree.byId.has(id) || !allowedParent(tree, id, parentId))) return null;
	const wanted = new Set(ids);
	const inOrder = tree.ordered.filter((node) => wanted.has(node.item.id)).map((node) => node.item.id);
	const remaining = siblingOrders(tree, parentId, new Set(inOrder));
	const at = Math.max(0, Math.min(position, remaining.length));
	const orders = blockOrders(at > 0 ? remaining[at - 1] : undefined, at < remaining.length ? remaining[at] : undefined, inOrder.length);
	return relocate(items, tree, new Map(inOrder.map((id, index) => [id, { parentId, order: orders[index]! }])));
}

/** The sections a row may move into, in display order, with their depth (for the Move dialogs). */
export function targetSections(tree: ScheduleTree, ids: readonly string[] = []): { id: string; label: string; depth: number }[] {
	const refused = new Set<string>();
	for (const id of ids) {
		refused.add(id);
		for (const below of descendantIds(tree, id)) refused.add(below);
	}
	return tree.ordered
		.filter((node) => node.item.type === 'section' && !refused.has(node.item.id))
		.map((node) => ({ id: node.item.id, label: sectionLabel(node.item), depth: node.depth }));
}

export function sectionLabel(item: ScheduleItem): string {
	const description = item.description.trim() || 'Untitled section';
	return item.itemNumber ? `${item.itemNumber}. ${description}` : description;
}
