/**
 * What the contract register writes in its money, progress and footer cells. Figures come from the
 * service; the register only sums the rows on screen for its footer.
 */
import Big from 'big.js';
import { formatMoney } from '$lib/format';
import { roundTo, toDecimal, toMoney } from '$lib/money';

export const NO_VALUE = '- -';

type Figure = number | string | null | undefined;

/** A figure as an exact amount; null when it is missing or not a number. */
function amountOf(value: Figure): Big | null {
	if (typeof value === 'string' && value.trim() === '') return null;
	return toMoney(value);
}

/** Register money: whole units in the row's currency, "- -" for an empty or non-numeric value. */
export function registerMoney(value: Figure, currency: string | null | undefined): string {
	const amount = amountOf(value);
	return amount === null ? NO_VALUE : formatMoney(amount, currency || 'AUD', 0);
}

/** `progressPercentage` with one decimal and "%"; "- -" without a value. */
export function progressText(value: Figure): string {
	if (typeof value === 'string' && value.trim() === '') return NO_VALUE;
	const percent = toDecimal(value);
	return percent === null ? NO_VALUE : `${roundTo(percent, 1).toFixed(1)}%`;
}

export interface FooterRow {
	contractCurrency?: string | null;
	totalScheduleOfValues?: Figure;
	approvedAmount?: Figure;
	claimsCount?: number | null;
}

export interface RegisterFooter {
	total: string;
	approved: string;
	claims: number;
}

/**
 * The footer of the rows left after filtering: the money columns summed (missing values count as
 * 0) in the currency of the first row, or AUD when there is none, and the number of claims.
 */
export function registerFooter(rows: readonly FooterRow[]): RegisterFooter {
	const currency = rows[0]?.contractCurrency || 'AUD';
	let total = new Big(0);
	let approved = new Big(0);
	let claims = 0;
	for (const row of rows) {
		total = total.plus(amountOf(row.totalScheduleOfValues) ?? 0);
		approved = approved.plus(amountOf(row.approvedAmount) ?? 0);
		claims += Number.isFinite(row.claimsCount) ? (row.claimsCount ?? 0) : 0;
	}
	return { total: formatMoney(total, currency, 0), approved: formatMoney(approved, currency, 0), claims };
}

/** A figure as a plain number for sorting; missing values sort as 0. */
export function sortValue(value: Figure): number {
	const amount = typeof value === 'string' && value.trim() === '' ? null : toDecimal(value);
	return amount === null ? 0 : amount.toNumber();
}
