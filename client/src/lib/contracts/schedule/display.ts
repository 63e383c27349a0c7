/** How the editor writes figures: en-AU grouping, exact (the money rule), "—" for nothing. */
import type Big from 'big.js';
import { decimalText, moneyText, toDecimal, toMoney } from '$lib/money';

export const EMPTY = '—';

const twoPlaces = new Intl.NumberFormat('en-AU', { minimumFractionDigits: 2, maximumFractionDigits: 2 });
const upToSix = new Intl.NumberFormat('en-AU', { maximumFractionDigits: 6 });

/** Rates and totals: two decimals, rounded by the money rule; "—" for no value. */
export function formatAmount(value: Big | number | null | undefined): string {
	const amount = toMoney(value ?? null);
	return amount === null ? EMPTY : twoPlaces.format(moneyText(amount) as Intl.StringNumericLiteral);
}

/** Quantities as entered (up to six places), grouped; empty for none. */
export function formatQuantity(value: number | null | undefined): string {
	const quantity = toDecimal(value ?? null);
	return quantity === null ? '' : upToSix.format(decimalText(quantity) as Intl.StringNumericLiteral);
}
