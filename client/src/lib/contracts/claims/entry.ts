/**
 * What the cells of the claim lines table show and what an entry in one of them does, for the
 * claimant's Claimed columns and the host's Assessed columns, in This or Total mode.
 */
import type Big from 'big.js';
import {
	assessAmount,
	assessPercent,
	assessQuantity,
	displayedQuantity,
	enterAmount,
	enterPercentage,
	enterQuantity,
	parseDecimal,
	parseMoney,
	percentage,
	percentOfAmount,
	times,
	zero,
	type ClaimMode
} from '$lib/money';
import type { ItemState } from './lines';

export type EntryField = 'quantity' | 'percent' | 'amount';
export type Figures = Record<EntryField, Big>;

/** Claimed figures of an item: this claim, or the claim to date. */
export function claimedFigures(item: ItemState, mode: ClaimMode): Figures {
	const { line } = item;
	const amount = mode === 'this' ? line.currentClaim : line.claimedToDate;
	return {
		quantity: displayedQuantity(amount, line.rate),
		percent: mode === 'this' ? percentage(line.currentClaim, line.whenComplete) : line.percentageComplete,
		amount
	};
}

/** Assessed figures of an item: the assessed amount, or previously approved plus it. */
export function assessedFigures(item: ItemState, mode: ClaimMode): Figures {
	const { line, assessment } = item;
	if (mode === 'this') return { quantity: assessment.quantity, percent: percentage(assessment.amount, line.whenComplete), amount: assessment.amount };
	const toDate = line.previouslyApproved.plus(assessment.amount);
	return { quantity: displayedQuantity(toDate, line.rate), percent: assessment.percentComplete, amount: toDate };
}

const read = (field: EntryField, text: string) => (field === 'amount' ? parseMoney(text) : parseDecimal(text));

/** A claimant's entry; null when the text is not a number (nothing changes). */
export function enterClaimed(item: ItemState, mode: ClaimMode, field: EntryField, text: string): ItemState | null {
	const value = read(field, text);
	if (value === null) return null;
	const enter = field === 'quantity' ? enterQuantity : field === 'percent' ? enterPercentage : enterAmount;
	return { ...item, line: enter(item.line, mode, value) };
}

/** The host's entry; in Total mode the figure includes what was approved before. */
export function enterAssessed(item: ItemState, mode: ClaimMode, field: EntryField, text: string): ItemState | null {
	const value = read(field, text);
	if (value === null) return null;
	const { line } = item;
	if (mode === 'this') {
		if (field === 'quantity') return { ...item, assessment: assessQuantity(line, value) };
		return { ...item, assessment: assessAmount(line, field === 'percent' ? percentOfAmount(line.whenComplete, value) : value) };
	}
	if (field === 'percent') return { ...item, assessment: assessPercent(line, value) };
	const toDate = field === 'quantity' ? (line.rate ? times(value, line.rate) : zero()) : value;
	return { ...item, assessment: assessAmount(line, toDate.minus(line.previouslyApproved)) };
}
