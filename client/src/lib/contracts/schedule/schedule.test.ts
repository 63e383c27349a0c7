import { describe, expect, it } from 'vitest';
import { bulkEdit, emptyBulkEdit, KEEP_SECTION, NO_TAX_RATE, ROOT_SECTION } from './bulk';
import { budgetCodeParts, composeBudgetCode, positionOptions } from './choices';
import { formatAmount, formatQuantity } from './display';
import { dragInstruction, dropPlace, isDrag, type Instruction, type PointerOverRow } from './drag';
import { addRow, applyText, completeRow, deleteSubtree, editText, itemTotal, newId, replaceRow } from './edit';
import { applyHandleMove, blockOrders, handleMoveOrder, moveBlock, moveRow, orderAt, targetSections } from './order';
import { buildTree, lockedIds, normaliseItem, scheduleTotal, sectionTotals, totalsWithRow, visibleRows, withRowContent } from './tree';
import type { ScheduleItem, TaxRate } from './types';

function row(id: string, type: 'section' | 'item', parentId: string | null, order: number, extra: Partial<ScheduleItem> = {}): ScheduleItem {
	return {
		id,
		type,
		itemNumber: '',
		description: id,
		parentId,
		level: 0,
		order,
		quantity: null,
		unitOfMeasure: null,
		rate: null,
		totalValue: null,
		budgetCode: null,
		taxRateId: null,
		...extra
	};
}

/**
 * S1 (section)         order 0
 *   a (item 10 × 2.5)  order 0
 *   S2 (section)       order 1
 *     b (item 0.1×0.3) order 0
 *     c (item)         order 5
 *   d (item)           order 2
 * e (item)             order 1
 */
function fixture(): ScheduleItem[] {
	return [
		row('e', 'item', null, 1, { totalValue: 100 }),
		row('c', 'item', 'S2', 5, { totalValue: 0.05 }),
		row('S1', 'section', null, 0),
		row('a', 'item', 'S1', 0, { quantity: 10, rate: 2.5, totalValue: 25 }),
		row('S2', 'section', 'S1', 1),
		row('b', 'item', 'S2', 0, { quantity: 0.1, rate: 0.3, totalValue: 0.03 }),
		row('d', 'item', 'S1', 2, { totalValue: 1.01 })
	];
}

const ids = (items: { id: string }[]) => items.map((item) => item.id);
const byId = (items: ScheduleItem[], id: string) => items.find((item) => item.id === id)!;

describe('tree', () => {
	it('orders rows depth first, siblings by order, orphans at the root', () => {
		const items = [...fixture(), row('orphan', 'item', 'gone', -5)];
		const tree = buildTree(items);
		expect(tree.ordered.map((node) => [node.item.id, node.depth])).toEqual([
			['orphan', 0],
			['S1', 0],
			['a', 1],
			['S2', 1],
			['b', 2],
			['c', 2],
			['d', 1],
			['e', 0]
		]);
	});

	it('shows every row of a parent cycle at the root instead of losing it', () => {
		const tree = buildTree([row('x', 'section', 'y', 0), row('y', 'section', 'x', 1), row('z', 'item', null, 0)]);
		expect(new Set(ids(tree.ordered.map((node) => node.item)))).toEqual(new Set(['x', 'y', 'z']));
	});

	it('leaves out what collapsed sections hold and marks the last line of each group', () => {
		const tree = buildTree(fixture());
		expect(visibleRows(tree, new Set(['S2'])).map((r) => `${r.item.id}${r.lastInGroup ? '*' : ''}`)).toEqual(['S1', 'a', 'S2', 'd*', 'e*']);
		// An open section with children is not the last line of its group: its last child is.
		expect(visibleRows(tree, new Set()).map((r) => `${r.item.id}${r.lastInGroup ? '*' : ''}`)).toEqual(['S1', 'a', 'S2', 'b', 'c*', 'd*', 'e*']);
		expect(visibleRows(tree, new Set(['S1'])).map((r) => r.item.id)).toEqual(['S1', 'e']);
	});

	it('sums section totals exactly through subsections', () => {
		const tree = buildTree(fixture());
		const totals = sectionTotals(tree);
		// 0.03 + 0.05 in binary floating point is 0.08000000000000000166; exactly it is 0.08.
		expect(totals.get('S2')!.toFixed()).toBe('0.08');
		expect(totals.get('S1')!.toFixed()).toBe('26.09');
		expect(scheduleTotal(fixture()).toFixed()).toBe('126.09');
		const negative = buildTree([
			row('S', 'section', null, 0),
			row('x', 'item', 'S', 0, { totalValue: -1.005 }),
			row('y', 'item', 'S', 1, { totalValue: 0.5 })
		]);
		// -1.005 rounds to -1.00 by the money rule (halves toward positive infinity).
		expect(sectionTotals(negative).get('S')!.toFixed(2)).toBe('-0.50');
	});

	it('follows a change of one row’s contents exactly as building the tree again would', () => {
		const items = fixture();
		const tree = buildTree(items);
		const totals = sectionTotals(tree);
		const changed = { ...byId(items, 'b'), description: 'B', quantity: 2.005, totalValue: 0.6015 };
		const patched = withRowContent(tree, changed)!;
		const rebuilt = buildTree(replaceRow(items, changed));
		const shape = (t: typeof tree) => t.ordered.map((node) => [node.item, node.depth, t.parentOf.get(node.item.id)]);
		expect(shape(patched)).toEqual(shape(rebuilt));
		const text = (sums: Map<string, { toFixed: () => string }>) => Object.fromEntries([...sums].map(([id, sum]) => [id, sum.toFixed()]));
		expect(text(totalsWithRow(totals, patched, 'b', 0.03, 0.6015))).toEqual(text(sectionTotals(rebuilt)));
		expect(text(totalsWithRow(totals, patched, 'b', 0.03, 0.6015))).toEqual({ S1: '26.66', S2: '0.65' });
	});

	it.each([
		{ name: 'a new parent', change: { parentId: 'S1' } },
		{ name: 'a new order', change: { order: 7 } },
		{ name: 'a new type', change: { type: 'section' as const } },
		{ name: 'a row not in the tree', change: { id: 'missing' } }
	])('builds the tree again for $name', ({ change }) => {
		const tree = buildTree(fixture());
		expect(withRowContent(tree, { ...byId(fixture(), 'b'), ...change })).toBeNull();
		expect(tree.byId.get('b')!.item.parentId).toBe('S2');
	});

	it('reads rows the service sends with figures and order as text', () => {
		const item = normaliseItem({ id: 'x', type: 'item', order: '2.5', quantity: '3', rate: '1.10', totalValue: '3.30', parentId: '' });
		expect(item).toMatchObject({ order: 2.5, quantity: 3, rate: 1.1, totalValue: 3.3, parentId: null, unitOfMeasure: null });
		expect(normaliseItem({ id: 'y', order: 'first' }).order).toBe(0);
	});

	it('locks claimed items and every section above them, nothing else', () => {
		const tree = buildTree(fixture());
		expect(lockedIds(tree, ['b'])).toEqual(new Set(['b', 'S2', 'S1']));
		expect(lockedIds(tree, new Set(['e', 'unknown']))).toEqual(new Set(['e']));
	});
});

describe('adding and editing', () => {
	const rates: TaxRate[] = [
		{ id: 'gst', name: 'GST', rate: 10, isDefault: true },
		{ id: 'free', name: 'GST free', rate: 0, isDefault: false }
	];

	it('numbers and orders a new row after its siblings and gives items the default tax rate', () => {
		const { items, row: added } = addRow(fixture(), 'S1', 'item', rates, 'new');
		expect(added).toMatchObject({ itemNumber: '4', order: 3, level: 1, parentId: 'S1', taxRateId: 'gst', quantity: null, totalValue: null });
		expect(items).toHaveLength(8);
		const section = addRow(fixture(), null, 'section', rates, 'sec').row;
		expect(section).toMatchObject({ itemNumber: '3', order: 2, level: 0, taxRateId: null });
	});

	it('gives the first row of an empty section order 0 and number "1"', () => {
		const empty = [row('S', 'section', null, 7, { level: 0 })];
		expect(addRow(empty, 'S', 'item', [], 'n').row).toMatchObject({ itemNumber: '1', order: 0, level: 1 });
	});

	it('makes 21-character ids over the URL-safe alphabet', () => {
		const made = new Set(Array.from({ length: 200 }, () => newId()));
		expect(made.size).toBe(200);
		for (const id of made) expect(id).toMatch(/^[A-Za-z0-9_-]{21}$/);
	});

	it('keeps the total as quantity × rate rounded by the money rule, null unless both are there', () => {
		const cases: [number | null, number | null, number | null][] = [
			[10, 2.5, 25],
			[0.1, 0.3, 0.03],
			[1, 1.005, 1.01], // a binary double would round 1.005 down to 1.00
			[3, -1.005, -3.01], // -3.015 rounds toward positive infinity
			[2, null, null],
			[null, 4, null]
		];
		for (const [quantity, rate, total] of cases) expect(itemTotal(quantity, rate)).toBe(total);
	});

	it('applies typed text to the row and restores it exactly from the copy taken before the edit', () => {
		const items = fixture();
		const before = byId(items, 'a');
		const text = { ...editText(before), quantity: '4', rate: '1.25', unitOfMeasure: 'm²', description: 'Formwork ' };
		const typed = applyText(before, text);
		expect(typed).toMatchObject({ quantity: 4, rate: 1.25, totalValue: 5, unitOfMeasure: 'm²', description: 'Formwork ' });
		const changed = replaceRow(items, typed);
		const restored = replaceRow(changed, before);
		expect(restored).toEqual(items);
		expect(byId(restored, 'a')).toBe(before);
	});

	it('completes an edit with the description trimmed, or names what is wrong', () => {
		const item = row('x', 'item', null, 0, { description: '  Pour slab ' });
		expect(completeRow(item)).toEqual({ ok: true, item: { ...item, description: 'Pour slab' } });
		expect(completeRow({ ...item, description: '   ' })).toEqual({ ok: false, errors: { description: 'Description is required' } });
		const text = { description: 'x', quantity: '1,000', unitOfMeasure: '', rate: '2' };
		expect(completeRow(item, text)).toEqual({ ok: false, errors: { quantity: 'Enter a number' } });
	});

	it('deletes a section with its whole subtree', () => {
		const items = fixture();
		expect(ids(deleteSubtree(items, buildTree(items), 'S2')).sort()).toEqual(['S1', 'a', 'd', 'e']);
		expect(ids(deleteSubtree(items, buildTree(items), 'S1'))).toEqual(['e']);
	});
});

describe('order arithmetic', () => {
	it('places a row before, between or after its new siblings', () => {
		const cases: [number[], number, number][] = [
			[[], 0, 0],
			[[], 3, 0],
			[[2, 4, 8], 0, 1],
			[[2, 4, 8], 1, 3],
			[[2, 4, 8], 2, 6],
			[[2, 4, 8], 3, 9],
			[[2, 4, 8], 9, 9]
		];
		for (const [orders, position, order] of cases) expect(orderAt(orders, position)).toBe(order);
	});

	it('moves by the handle menu within the siblings', () => {
		// Root: S1 (0), e (1), f (2), g (10)
		const items = [...fixture(), row('f', 'item', null, 2), row('g', 'item', null, 10)];
		const tree = buildTree(items);
		const cases: [string, 'top' | 'up' | 'down' | 'bottom', number | null][] = [
			['g', 'top', -1000],
			['g', 'up', 1.5], // the mean of the two orders before it
			['e', 'up', -1000], // the previous sibling is the first
			['S1', 'top', null],
			['S1', 'up', null],
			['S1', 'down', 1.5],
			['f', 'down', 1010], // the next sibling is the last
			['g', 'down', null],
			['e', 'bottom', 1010],
			['g', 'bottom', null]
		];
		for (const [id, move, order] of cases) expect([id, move, handleMoveOrder(tree, id, move)]).toEqual([id, move, order]);
		expect(byId(applyHandleMove(items, tree, 'g', 'top')!, 'g').order).toBe(-1000);
	});

	it('moves a section with its subtree and gives the subtree its new levels', () => {
		const items = fixture().map((item) => ({ ...item, level: buildTree(fixture()).byId.get(item.id)!.depth }));
		const tree = buildTree(items);
		const moved = moveRow(items, tree, 'S2', null, 0)!;
		expect(byId(moved, 'S2')).toMatchObject({ parentId: null, order: -1, level: 0 });
		expect(byId(moved, 'b').level).toBe(1);
		expect(byId(moved, 'a')).toBe(byId(items, 'a'));
	});

	it('refuses to move a section into itself or its own subsections', () => {
		const items = fixture();
		const tree = buildTree(items);
		expect(moveRow(items, tree, 'S1', 'S2', 0)).toBeNull();
		expect(moveRow(items, tree, 'S1', 'S1', 0)).toBeNull();
		expect(moveRow(items, tree, 'a', 'e', 0)).toBeNull(); // an item takes no children
		expect(targetSections(tree, ['S1']).map((s) => s.id)).toEqual([]);
		expect(targetSections(tree, ['a']).map((s) => s.id)).toEqual(['S1', 'S2']);
	});

	it('orders a bulk move as start + 100 × index, spreading the block when that would overrun', () => {
		expect(blockOrders(undefined, undefined, 3)).toEqual([0, 100, 200]);
		expect(blockOrders(undefined, 5, 2)).toEqual([-995, -895]);
		expect(blockOrders(7, undefined, 3)).toEqual([1007, 1107, 1207]);
		// Between 1 and 2 the rule would give 1.5, 101.5: past the next sibling.
		expect(blockOrders(1, 2, 3)).toEqual([1.25, 1.5, 1.75]);
		// Eleven rows at the top would reach the first sibling's order.
		const top = blockOrders(undefined, 0, 11);
		expect(top[10]).toBeLessThan(0);
		expect([...top].sort((x, y) => x - y)).toEqual(top);
	});

	it('moves selected rows together, keeping their relative order', () => {
		const items = fixture();
		const tree = buildTree(items);
		// Selected in any order; placed in display order a, b, d between S1's... at the root's end.
		const moved = moveBlock(items, tree, ['d', 'b', 'a'], null, 2)!;
		const after = buildTree(moved);
		expect(after.roots.map((node) => node.item.id)).toEqual(['S1', 'e', 'a', 'b', 'd']);
		expect(['a', 'b', 'd'].map((id) => byId(moved, id).order)).toEqual([1001, 1101, 1201]);
		expect(byId(moved, 'b').level).toBe(0);
	});

	it('offers positions before each remaining sibling and at the end', () => {
		const tree = buildTree(fixture());
		expect(positionOptions(tree, 'S1', new Set(['a'])).map((option) => option.label)).toEqual(['At the top', 'After S2', 'At the end (after d)']);
		expect(positionOptions(tree, 'S2', new Set(['b', 'c'])).map((option) => option.label)).toEqual(['At the top']);
	});
});

describe('drag and drop', () => {
	const over = (extra: Partial<PointerOverRow>): PointerOverRow => ({
		x: 300,
		y: 0,
		top: 100,
		height: 40,
		indentStart: 50,
		level: 0,
		isSection: false,
		lastInGroup: false,
		...extra
	});

	it('counts a press as a drag only past 5 pixels', () => {
		expect(isDrag(3, 4)).toBe(false); // exactly 5
		expect(isDrag(0, 5.1)).toBe(true);
		expect(isDrag(-6, 0)).toBe(true);
	});

	it('reads the instruction from the pointer over the target row', () => {
		const cases: [Partial<PointerOverRow>, Instruction][] = [
			[{ y: 119 }, { type: 'reorder-above' }],
			[{ y: 120 }, { type: 'reorder-below' }],
			[{ y: 109, isSection: true }, { type: 'reorder-above' }],
			[{ y: 110, isSection: true }, { type: 'make-child' }],
			[{ y: 129, isSection: true }, { type: 'make-child' }],
			[{ y: 130, isSection: true }, { type: 'reorder-below' }],
			// Last row of a group at level 2 (indentation at 50 + 48): left of it means reparent.
			[
				{ y: 130, level: 2, lastInGroup: true, x: 60 },
				{ type: 'reparent', level: 0 }
			],
			[
				{ y: 130, level: 2, lastInGroup: true, x: 80 },
				{ type: 'reparent', level: 1 }
			],
			[{ y: 110, level: 2, lastInGroup: true, x: 80 }, { type: 'reorder-above' }],
			[{ y: 130, level: 2, lastInGroup: true, x: 99 }, { type: 'reorder-below' }],
			[{ y: 130, level: 2, lastInGroup: false, x: 60 }, { type: 'reorder-below' }]
		];
		for (const [pointer, instruction] of cases) expect([pointer, dragInstruction(over(pointer))]).toEqual([pointer, instruction]);
	});

	it('turns an instruction into a place, and refuses the row itself and its descendants', () => {
		const tree = buildTree(fixture());
		expect(dropPlace(tree, 'e', 'a', { type: 'reorder-above' })).toEqual({ parentId: 'S1', position: 0 });
		expect(dropPlace(tree, 'e', 'd', { type: 'reorder-below' })).toEqual({ parentId: 'S1', position: 3 });
		expect(dropPlace(tree, 'a', 'd', { type: 'reorder-above' })).toEqual({ parentId: 'S1', position: 1 });
		expect(dropPlace(tree, 'e', 'S2', { type: 'make-child' })).toEqual({ parentId: 'S2', position: 2 });
		expect(dropPlace(tree, 'e', 'a', { type: 'make-child' })).toBeNull();
		// c is the last row of S2 at depth 2: reparent to level 1 puts e after S2 in S1; to 0 after S1.
		expect(dropPlace(tree, 'e', 'c', { type: 'reparent', level: 1 })).toEqual({ parentId: 'S1', position: 2 });
		expect(dropPlace(tree, 'a', 'c', { type: 'reparent', level: 0 })).toEqual({ parentId: null, position: 1 });
		for (const target of ['S1', 'S2', 'b']) expect(dropPlace(tree, 'S1', target, { type: 'reorder-below' })).toBeNull();
		expect(dropPlace(tree, 'S1', 'S2', { type: 'make-child' })).toBeNull();
	});
});

describe('bulk edit', () => {
	it('sets only a new quantity, recomputing each total with the row’s own rate', () => {
		const items = [
			row('x', 'item', null, 0, { quantity: 1, rate: 2.5, totalValue: 2.5 }),
			row('y', 'item', null, 1, { quantity: 1, rate: null, unitOfMeasure: 'm' })
		];
		const next = bulkEdit(items, buildTree(items), ['x', 'y'], { ...emptyBulkEdit(), quantity: '4' })!;
		expect(next.map((item) => [item.quantity, item.rate, item.totalValue, item.unitOfMeasure])).toEqual([
			[4, 2.5, 10, null],
			[4, null, null, 'm']
		]);
	});

	it('does nothing when no field is set and no move is chosen', () => {
		const items = fixture();
		expect(bulkEdit(items, buildTree(items), ['a'], emptyBulkEdit())).toBeNull();
		// A cost code without a cost type composes no budget code.
		expect(bulkEdit(items, buildTree(items), ['a'], { ...emptyBulkEdit(), costCode: '01.01' })).toBeNull();
	});

	it('writes the budget code, the tax rate (or none) and moves the items to a section', () => {
		const items = fixture().map((item) => (item.type === 'item' ? { ...item, taxRateId: 'gst' } : item));
		const values = { ...emptyBulkEdit(), costCode: '01.01', costType: 'LAB', taxRateId: NO_TAX_RATE, section: 'S2' };
		const next = bulkEdit(items, buildTree(items), ['a', 'e'], values)!;
		expect(byId(next, 'a')).toMatchObject({ budgetCode: '01.01-LAB', taxRateId: null, parentId: 'S2', level: 2 });
		expect(byId(next, 'e')).toMatchObject({ budgetCode: '01.01-LAB', taxRateId: null, parentId: 'S2' });
		expect(byId(next, 'd')).toBe(byId(items, 'd'));
		expect(
			buildTree(next)
				.byId.get('S2')!
				.children.map((node) => node.item.id)
		).toEqual(['b', 'c', 'a', 'e']);
		const root = bulkEdit(items, buildTree(items), ['b'], { ...emptyBulkEdit(), section: ROOT_SECTION, taxRateId: 'free' })!;
		expect(byId(root, 'b')).toMatchObject({ parentId: null, level: 0, taxRateId: 'free' });
		expect(KEEP_SECTION).toBe(emptyBulkEdit().section);
	});
});

describe('budget codes and figures on screen', () => {
	const codes = [{ code: '01.01', name: 'Concrete', level: 1 }];
	const types = [{ code: 'LAB', name: 'Labour' }];

	it('pre-fills the dialog from either joiner and composes the canonical text', () => {
		expect(budgetCodeParts('01.01-LAB', codes, types)).toEqual({ costCode: '01.01', costType: 'LAB' });
		expect(budgetCodeParts('01.01.LAB', codes, types)).toEqual({ costCode: '01.01', costType: 'LAB' });
		expect(budgetCodeParts('99-LAB', codes, types)).toEqual({ costCode: '', costType: 'LAB' });
		expect(budgetCodeParts(null, codes, types)).toEqual({ costCode: '', costType: '' });
		expect(composeBudgetCode('01.01', 'LAB')).toBe('01.01-LAB');
		expect(composeBudgetCode('01.01', '')).toBeNull();
	});

	it('writes rates and totals with two decimals and grouping, "—" for none', () => {
		expect(formatAmount(1234.5)).toBe('1,234.50');
		expect(formatAmount(1.005)).toBe('1.01');
		expect(formatAmount(null)).toBe('—');
		expect(formatQuantity(1234.125)).toBe('1,234.125');
		expect(formatQuantity(null)).toBe('');
	});
});
