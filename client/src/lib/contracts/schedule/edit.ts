/**
 * Changes to single rows: adding, typing into a cell (with the total kept as quantity × rate),
 * checking a completed edit and deleting a row with its subtree. Every function returns a new list
 * and leaves the one it was given alone.
 */
import { clientId } from '$lib/permissions/rules';
import { decimalText, moneyText, parseDecimal, times, toDecimal } from '$lib/money';
import type { ScheduleItem, ScheduleItemType, TaxRate } from './types';
import type { ScheduleTree } from './tree';
import { descendantIds } from './tree';

/** A new row's id: 21 characters over the URL-safe alphabet from the cryptographic random source. */
export const newId = clientId;

/** quantity × rate rounded to cents, as a number; null unless both are present. */
export function itemTotal(quantity: number | null, rate: number | null): number | null {
	const q = toDecimal(quantity);
	const r = toDecimal(rate);
	return q === null || r === null ? null : Number(moneyText(times(q, r)));
}

/**
 * Appends a section or an item under `parentId` (null for the root): number = the parent's child
 * count + 1, order = the largest sibling order + 1 (0 for the first child), level = parent level + 1.
 * A new item takes the default tax rate, if one is marked.
 */
export function addRow(
	items: readonly ScheduleItem[],
	parentId: string | null,
	type: ScheduleItemType,
	taxRates: readonly TaxRate[] = [],
	id: string = newId()
): { items: ScheduleItem[]; row: ScheduleItem } {
	const parent = parentId === null ? undefined : items.find((item) => item.id === parentId);
	const siblings = items.filter((item) => item.parentId === (parent?.id ?? null));
	const row: ScheduleItem = {
		id,
		type,
		itemNumber: String(siblings.length + 1),
		description: '',
		parentId: parent ? parent.id : null,
		level: parent ? parent.level + 1 : 0,
		order: siblings.length === 0 ? 0 : Math.max(...siblings.map((item) => item.order)) + 1,
		quantity: null,
		unitOfMeasure: null,
		rate: null,
		totalValue: null,
		budgetCode: null,
		taxRateId: type === 'item' ? (taxRates.find((rate) => rate.isDefault)?.id ?? null) : null
	};
	return { items: [...items, row], row };
}

/** The text fields of a row while it is open for editing, as typed. */
export interface EditText {
	description: string;
	quantity: string;
	unitOfMeasure: string;
	rate: string;
}

function figureText(value: number | null): string {
	const exact = toDecimal(value);
	return exact === null ? '' : decimalText(exact);
}

export function editText(item: ScheduleItem): EditText {
	return {
		description: item.description,
		quantity: figureText(item.quantity),
		unitOfMeasure: item.unitOfMeasure ?? '',
		rate: figureText(item.rate)
	};
}

/** A typed figure as a number of at most six places; null when empty or not a number. */
export function parseFigure(text: string): number | null {
	const value = parseDecimal(text);
	return value === null ? null : Number(decimalText(value));
}

/** The row with the typed text applied; a change of quantity or rate sets the total again. */
export function applyText(item: ScheduleItem, text: EditText): ScheduleItem {
	if (item.type === 'section') return { ...item, description: text.description };
	const quantity = parseFigure(text.quantity);
	const rate = parseFigure(text.rate);
	const unit = text.unitOfMeasure;
	const figuresChanged = quantity !== item.quantity || rate !== item.rate;
	return {
		...item,
		description: text.description,
		quantity,
		unitOfMeasure: unit === '' ? null : unit,
		rate,
		totalValue: figuresChanged ? itemTotal(quantity, rate) : item.totalValue
	};
}

export const DESCRIPTION_REQUIRED = 'Description is required';
export const NOT_A_NUMBER = 'Enter a number';

export interface EditErrors {
	description?: string;
	quantity?: string;
	rate?: string;
}

/**
 * The row as a completed edit leaves it (description trimmed), or what stops it: an empty
 * description, or a figure typed that is not a number (it would otherwise be dropped unseen).
 */
export function completeRow(item: ScheduleItem, text?: EditText): { ok: true; item: ScheduleItem } | { ok: false; errors: EditErrors } {
	const errors: EditErrors = {};
	const description = item.description.trim();
	if (description.length === 0) errors.description = DESCRIPTION_REQUIRED;
	if (text && item.type === 'item') {
		if (text.quantity.trim() !== '' && parseFigure(text.quantity) === null) errors.quantity = NOT_A_NUMBER;
		if (text.rate.trim() !== '' && parseFigure(text.rate) === null) errors.rate = NOT_A_NUMBER;
	}
	if (Object.keys(errors).length > 0) return { ok: false, errors };
	return { ok: true, item: description === item.description ? item : { ...item, description } };
}

/** The list with one row replaced (by id). */
export function replaceRow(items: readonly ScheduleItem[], row: ScheduleItem): ScheduleItem[] {
	const index = items.findIndex((item) => item.id === row.id);
	if (index < 0) return [...items];
	const next = items.slice();
	next[index] = row;
	return next;
}

/** The list without the row and all its descendants. */
export function deleteSubtree(items: readonly ScheduleItem[], tree: ScheduleTree, id: string): ScheduleItem[] {
	const gone = descendantIds(tree, id);
	gone.add(id);
	return items.filter((item) => !gone.has(item.id));
}

/** The list without the given rows and their descendants. */
export function deleteRows(items: readonly ScheduleItem[], tree: ScheduleTree, ids: Iterable<string>): ScheduleItem[] {
	const gone = new Set<string>();
	for (const id of ids) {
		gone.add(id);
		for (const below of descendantIds(tree, id)) gone.add(below);
	}
	return items.filter((item) => !gone.has(item.id));
}
