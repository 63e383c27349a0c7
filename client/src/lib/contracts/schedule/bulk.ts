/**
 * Selection and the bulk actions on selected items: which rows may be selected, and the bulk edit
 * (quantity, unit, budget code, tax rate, target section) applied to every selected item.
 */
import { budgetCodeText } from '$lib/money';
import type { ScheduleItem } from './types';
import type { ScheduleTree } from './tree';
import { itemTotal, parseFigure } from './edit';
import { moveBlock, siblingOrders } from './order';

/** Items only, and no locked (claimed) ones. */
export function selectable(item: ScheduleItem, locked: ReadonlySet<string>): boolean {
	return item.type === 'item' && !locked.has(item.id);
}

/** "Keep existing section", "Root Level (No Section)" or a section's id. */
export const KEEP_SECTION = '__keep__';
export const ROOT_SECTION = '__root__';
/** The tax rate choice that clears the rate. */
export const NO_TAX_RATE = '__none__';

/** The bulk-edit form; empty text means "keep existing values". */
export interface BulkEditValues {
	quantity: string;
	unitOfMeasure: string;
	costCode: string;
	costType: string;
	/** A tax rate id, NO_TAX_RATE, or empty. */
	taxRateId: string;
	/** KEEP_SECTION, ROOT_SECTION or a section id. */
	section: string;
}

export function emptyBulkEdit(): BulkEditValues {
	return { quantity: '', unitOfMeasure: '', costCode: '', costType: '', taxRateId: '', section: KEEP_SECTION };
}

/** The budget code the form composes: both parts are needed. */
export function bulkBudgetCode(values: BulkEditValues): string | null {
	const costCode = values.costCode.trim();
	const costType = values.costType.trim();
	return costCode && costType ? budgetCodeText({ costCode, costType }) : null;
}

/** Whether the form asks for anything at all. */
export function bulkEditIsEmpty(values: BulkEditValues): boolean {
	return (
		values.quantity.trim() === '' &&
		values.unitOfMeasure.trim() === '' &&
		bulkBudgetCode(values) === null &&
		values.taxRateId === '' &&
		values.section === KEEP_SECTION
	);
}

/**
 * Every selected item with the form's fields applied (a new quantity recomputes each total with
 * the row's own rate) and, when a section is chosen, moved to the end of it together. Null when the
 * form asks for nothing or the move is refused.
 */
export function bulkEdit(items: readonly ScheduleItem[], tree: ScheduleTree, ids: readonly string[], values: BulkEditValues): ScheduleItem[] | null {
	if (ids.length === 0 || bulkEditIsEmpty(values)) return null;
	const chosen = new Set(ids);
	const quantity = values.quantity.trim() === '' ? undefined : parseFigure(values.quantity);
	if (quantity === null) return null;
	const unit = values.unitOfMeasure.trim();
	const budgetCode = bulkBudgetCode(values);
	let next = items.map((item) => {
		if (!chosen.has(item.id) || item.type !== 'item') return item;
		const row = { ...item };
		if (quantity !== undefined) {
			row.quantity = quantity;
			row.totalValue = itemTotal(quantity, row.rate);
		}
		if (unit) row.unitOfMeasure = unit;
		if (budgetCode) row.budgetCode = budgetCode;
		if (values.taxRateId === NO_TAX_RATE) row.taxRateId = null;
		else if (values.taxRateId) row.taxRateId = values.taxRateId;
		return row;
	});
	if (values.section !== KEEP_SECTION) {
		const parentId = values.section === ROOT_SECTION ? null : values.section;
		const moved = moveBlock(next, tree, ids, parentId, siblingOrders(tree, parentId).length);
		if (moved === null) return null;
		// moveBlock copies rows from `next` by id, keeping the edits above.
		next = moved;
	}
	return next;
}
