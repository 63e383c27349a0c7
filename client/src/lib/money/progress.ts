/**
 * The claim progress bar of the claims table and the claim page: previously approved, this claim
 * (or the assessed amount), the difference an assessment took off, and what remains of the
 * contract value, each as a share of the contract value.
 */
import type Big from 'big.js';
import { decimal, maxOf, quotient, zero } from './decimal';

export type SegmentKey = 'previous' | 'this' | 'difference' | 'remainder';

export interface ProgressSegment {
	key: SegmentKey;
	label: string;
	amount: Big;
	/** Share of the contract value in percent, for the width (0 when the contract value is 0). */
	width: number;
	/** "0%", "0.25%" below one percent, else "42.5%". */
	percentLabel: string;
}

export interface ProgressFigures {
	/** Approved in earlier claims. */
	previouslyApproved: Big;
	/** Claimed in this claim. */
	claimed: Big;
	/** The assessed amount, when the claim was assessed. */
	assessed: Big | null;
	contractValue: Big;
}

const ONE_HUNDRED = decimal('100');

/** A share of the contract value as its label: exactly 0 "0%", below 1 two decimals, else one. */
export function percentOfContract(amount: Big, contractValue: Big): string {
	if (contractValue.eq(0) || amount.eq(0)) return '0%';
	const hundredfold = amount.times(ONE_HUNDRED);
	const belowOne = hundredfold.gt(0) && hundredfold.lt(contractValue.abs());
	const places = belowOne ? 2 : 1;
	return `${quotient(hundredfold, contractValue, places).toFixed(places)}%`;
}

/** The drawn segments, in order; segments of 0 or less are left out. */
export function progressSegments(figures: ProgressFigures): ProgressSegment[] {
	const { previouslyApproved, claimed, assessed, contractValue } = figures;
	const reduced = assessed !== null && assessed.lt(claimed);
	const thisClaim = assessed ?? claimed;
	const difference = reduced ? claimed.minus(assessed) : zero();
	const remainder = maxOf(zero(), contractValue.minus(previouslyApproved).minus(thisClaim).minus(difference));
	const segments: [SegmentKey, string, Big][] = [
		['previous', 'Previously Approved', previouslyApproved],
		['this', reduced ? 'Assessed' : 'This Claim', thisClaim],
		['difference', 'Difference', difference],
		['remainder', 'Remainder', remainder]
	];
	return segments
		.filter(([, , amount]) => amount.gt(0))
		.map(([key, label, amount]) => ({
			key,
			label,
			amount,
			width: contractValue.gt(0) ? Number(quotient(amount.times(ONE_HUNDRED), contractValue, 4)) : 0,
			percentLabel: percentOfContract(amount, contractValue)
		}));
}

/** The claims table's figures of one claim: previously approved is what the claim adds to. */
export function claimProgress(totalToDate: Big, totalThisClaim: Big, assessed: Big | null, contractValue: Big): ProgressFigures {
	return { previouslyApproved: maxOf(zero(), totalToDate.minus(totalThisClaim)), claimed: totalThisClaim, assessed, contractValue };
}

/** The contract status table's percentage: approved of complete with one decimal, "-" when complete is 0. */
export function statusPercent(approved: Big, complete: Big): string {
	return complete.eq(0) ? '-' : quotient(approved.times(ONE_HUNDRED), complete, 1).toFixed(1);
}
