/**
 * Drag and drop by the row handle: when a press becomes a drag, the instruction the pointer gives
 * over a target row, and the place in the tree each instruction means.
 */
import type { ScheduleTree } from './tree';
import { allowedParent } from './order';

/** A press counts as a drag only after the pointer moves further than this (pixels). */
export const DRAG_THRESHOLD = 5;
/** Indentation per level (pixels). */
export const INDENT = 24;
/** A press released without dragging opens the handle's menu this much later (ms). */
export const HANDLE_MENU_DELAY = 50;

export type Instruction = { type: 'reorder-above' } | { type: 'reorder-below' } | { type: 'make-child' } | { type: 'reparent'; level: number };

export function isDrag(dx: number, dy: number): boolean {
	return Math.hypot(dx, dy) > DRAG_THRESHOLD;
}

export interface PointerOverRow {
	/** Pointer position, in the same coordinates as the row's box. */
	x: number;
	y: number;
	top: number;
	height: number;
	/** Where the row's level-0 content starts; each level indents it by INDENT. */
	indentStart: number;
	level: number;
	isSection: boolean;
	/** The last line of its sibling group on screen. */
	lastInGroup: boolean;
}

/**
 * Over an item the upper half means above and the lower half below; over a section the top quarter
 * above, the bottom quarter below and the middle "make child". Over the last line of a group a
 * pointer left of the row's indentation means "reparent" to the level under the pointer, except
 * above the row's vertical centre, which means above.
 */
export function dragInstruction(p: PointerOverRow): Instruction {
	const offset = p.y - p.top;
	const indentation = p.indentStart + p.level * INDENT;
	if (p.lastInGroup && p.level > 0 && p.x < indentation) {
		if (offset < p.height / 2) return { type: 'reorder-above' };
		return { type: 'reparent', level: Math.max(0, Math.min(p.level - 1, Math.floor((p.x - p.indentStart) / INDENT))) };
	}
	if (p.isSection) {
		if (offset < p.height / 4) return { type: 'reorder-above' };
		if (offset >= (p.height * 3) / 4) return { type: 'reorder-below' };
		return { type: 'make-child' };
	}
	return offset < p.height / 2 ? { type: 'reorder-above' } : { type: 'reorder-below' };
}

/** A place in the tree: the parent and the index among its children without the moved row. */
export interface Place {
	parentId: string | null;
	position: number;
}

/**
 * Where dropping `movedId` on `targetId` with `instruction` puts it; null when refused (the row
 * itself, one of its own descendants, or a place it cannot go).
 */
export function dropPlace(tree: ScheduleTree, movedId: string, targetId: string, instruction: Instruction): Place | null {
	const moved = tree.byId.get(movedId);
	const target = tree.byId.get(targetId);
	if (!moved || !target || movedId === targetId) return null;
	// The target must not lie in the moved row's subtree.
	for (let up = tree.parentOf.get(targetId); up; up = tree.parentOf.get(up)) if (up === movedId) return null;

	const indexAmong = (parentId: string | null, id: string) => {
		const nodes = parentId === null ? tree.roots : tree.byId.get(parentId)!.children;
		return nodes.filter((node) => node.item.id !== movedId).findIndex((node) => node.item.id === id);
	};
	let place: Place;
	switch (instruction.type) {
		case 'reorder-above':
		case 'reorder-below': {
			const parentId = tree.parentOf.get(targetId) ?? null;
			const index = indexAmong(parentId, targetId);
			place = { parentId, position: instruction.type === 'reorder-above' ? index : index + 1 };
			break;
		}
		case 'make-child': {
			if (target.item.type !== 'section') return null;
			const count = target.children.filter((node) => node.item.id !== movedId).length;
			place = { parentId: targetId, position: count };
			break;
		}
		case 'reparent': {
			// Becomes the sibling just after the target's ancestor at the level under the pointer.
			let anchor = targetId;
			while (tree.byId.get(anchor)!.depth > instruction.level) {
				const up = tree.parentOf.get(anchor);
				if (!up) break;
				anchor = up;
			}
			const parentId = tree.parentOf.get(anchor) ?? null;
			place = { parentId, position: indexAmong(parentId, anchor) + 1 };
			break;
		}
	}
	return allowedParent(tree, movedId, place.parentId) ? place : null;
}
