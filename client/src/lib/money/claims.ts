/**
 * The live figures of a progress claim while someone edits it: what an entry does to a line, the
 * flags a line can carry, and the retention held on each line. The service recomputes and stores
 * every figure with the same rules; these are its preview.
 */
import type Big from 'big.js';
import { decimal, maxOf, minOf, percentage, percentOfAmount, quotient, roundTo, times, zero } from './decimal';

export interface ClaimLine {
	/** The line's full value. */
	whenComplete: Big;
	/** Approved in earlier claims. */
	previouslyApproved: Big;
	/** Price per unit, for quantity entries. */
	rate: Big | null;
	/** A variation line takes only current-claim entries. */
	variation: boolean;
	currentClaim: Big;
	claimedToDate: Big;
	/** Claimed to date of when complete, two places. */
	percentageComplete: Big;
}

/** An entered figure is the claim to date ("Total") or this claim only ("This"). */
export type ClaimMode = 'total' | 'this';

const HUNDRED = decimal('100');

/** A line as it starts in a new claim: nothing claimed yet this claim. */
export function freshLine(whenComplete: Big, previouslyApproved: Big, rate: Big | null = null, variation = false): ClaimLine {
	return {
		whenComplete,
		previouslyApproved,
		rate,
		variation,
		currentClaim: zero(),
		claimedToDate: previouslyApproved,
		percentageComplete: percentage(previouslyApproved, whenComplete)
	};
}

/** Claimed to date, capped at a positive line value. */
function withClaimedToDate(line: ClaimLine, toDate: Big): ClaimLine {
	if (line.whenComplete.gt(0) && toDate.gt(line.whenComplete)) toDate = line.whenComplete;
	return {
		...line,
		claimedToDate: toDate,
		currentClaim: toDate.minus(line.previouslyApproved),
		percentageComplete: percentage(toDate, line.whenComplete)
	};
}

/** This claim, reduced to what remains of a positive line value. */
function withCurrentClaim(line: ClaimLine, current: Big): ClaimLine {
	if (line.whenComplete.gt(0) && line.previouslyApproved.plus(current).gt(line.whenComplete)) {
		current = maxOf(zero(), line.whenComplete.minus(line.previouslyApproved));
	}
	const toDate = line.previouslyApproved.plus(current);
	return { ...line, currentClaim: current, claimedToDate: toDate, percentageComplete: percentage(toDate, line.whenComplete) };
}

/** A percentage of the line's value as the claim to date, capped at 100. */
function withTotalPercentage(line: ClaimLine, percent: Big): ClaimLine {
	percent = minOf(maxOf(percent, zero()), HUNDRED);
	const toDate = percentOfAmount(line.whenComplete, percent);
	return {
		...line,
		claimedToDate: toDate,
		currentClaim: toDate.minus(line.previouslyApproved),
		// A line without a value shows 0 percent, whatever was typed.
		percentageComplete: line.whenComplete.eq(0) ? zero() : roundTo(percent, 2)
	};
}

function withAmount(line: ClaimLine, mode: ClaimMode, amount: Big): ClaimLine {
	return mode === 'total' && !line.variation ? withClaimedToDate(line, amount) : withCurrentClaim(line, amount);
}

/**
 * A percentage entered on a line. Negative entries count as 0. Total mode caps it at 100 and sets
 * the claim to date; This mode turns it into an amount of this claim. Variation lines take it as
 * this claim.
 */
export function enterPercentage(line: ClaimLine, mode: ClaimMode, percent: Big): ClaimLine {
	percent = maxOf(percent, zero());
	if (mode === 'this' || line.variation) return withCurrentClaim(line, percentOfAmount(line.whenComplete, percent));
	return withTotalPercentage(line, percent);
}

/** An amount: the claim to date (capped at a positive value) or this claim (reduced to what remains). */
export function enterAmount(line: ClaimLine, mode: ClaimMode, amount: Big): ClaimLine {
	return withAmount(line, mode, maxOf(amount, zero()));
}

/** A quantity: quantity x rate rounded to cents (0 without a rate), then as an amount. */
export function enterQuantity(line: ClaimLine, mode: ClaimMode, quantity: Big): ClaimLine {
	quantity = maxOf(quantity, zero());
	return withAmount(line, mode, line.rate ? times(quantity, line.rate) : zero());
}

/** The quantity shown for an amount: amount / rate, 0 without a rate. */
export function displayedQuantity(amount: Big, rate: Big | null): Big {
	return rate ? quotient(amount, rate) : zero();
}

export type BulkMethod = 'percentage' | 'claimedToDate' | 'currentClaim';

export interface BulkResult {
	line: ClaimLine;
	/** The value was adjusted to stay within the limits. */
	clamped: boolean;
}

/**
 * One value applied to a selected line, kept within limits instead of flagged. A percentage above
 * 100 is refused (null); below 0 it counts as 0, and it sets the claim to date as a Total-mode
 * entry does. A claim to date is kept between previously approved and a positive when complete; a
 * current claim between 0 and what remains of a positive when complete.
 */
export function bulkUpdate(line: ClaimLine, method: BulkMethod, value: Big): BulkResult | null {
	if (method === 'percentage') {
		if (value.gt(HUNDRED)) return null;
		return { line: withTotalPercentage(line, value), clamped: value.lt(0) };
	}
	const asked = roundTo(value, 2);
	const bounded = line.whenComplete.gt(0);
	if (method === 'claimedToDate') {
		const toDate = maxOf(bounded ? minOf(asked, line.whenComplete) : asked, line.previouslyApproved);
		return { line: withClaimedToDate(line, toDate), clamped: !toDate.eq(asked) };
	}
	const current = maxOf(bounded ? minOf(asked, line.whenComplete.minus(line.previouslyApproved)) : asked, zero());
	return { line: withCurrentClaim(line, current), clamped: !current.eq(asked) };
}

export interface LineFlags {
	percentageOver100: boolean;
	exceedsValue: boolean;
	negativeCurrent: boolean;
}

export const LINE_FLAG_TEXT: Record<keyof LineFlags, string> = {
	percentageOver100: 'Percentage exceeds 100%',
	exceedsValue: 'Claimed amount exceeds contract value',
	negativeCurrent: 'Current claim is negative'
};

export function lineFlags(line: ClaimLine): LineFlags {
	return {
		percentageOver100: line.percentageComplete.gt(HUNDRED),
		exceedsValue: line.whenComplete.gt(0) && line.claimedToDate.gt(line.whenComplete),
		negativeCurrent: line.currentClaim.lt(0)
	};
}

/** The host's assessment of a line of a submitted claim. */
export interface Assessment {
	/** Assessed amount this claim. */
	amount: Big;
	/** amount / rate, two places. */
	quantity: Big;
	/** (previously approved + amount) of when complete, two places. */
	percentComplete: Big;
	/** An assessment was stored or entered. */
	edited: boolean;
}

function priced(line: ClaimLine): line is ClaimLine & { rate: Big } {
	return line.rate !== null && line.rate.gt(0);
}

function assessed(line: ClaimLine, amount: Big, quantity: Big): Assessment {
	return { amount, quantity, percentComplete: percentage(line.previouslyApproved.plus(amount), line.whenComplete), edited: true };
}

/**
 * Starts from the stored assessment or else the current claim. The quantity is amount / rate when
 * the rate is above 0, else the stored quantity or 0.
 */
export function initialAssessment(line: ClaimLine, stored: Big | null, storedQuantity: Big | null): Assessment {
	const amount = stored ?? line.currentClaim;
	return {
		amount,
		quantity: priced(line) ? quotient(amount, line.rate, 2) : roundTo(storedQuantity ?? zero(), 2),
		percentComplete: percentage(line.previouslyApproved.plus(amount), line.whenComplete),
		edited: stored !== null
	};
}

/** An entered quantity: quantity x rate (0 without a rate). */
export function assessQuantity(line: ClaimLine, quantity: Big): Assessment {
	return assessed(line, line.rate ? times(quantity, line.rate) : zero(), quantity);
}

/** An entered amount: amount / rate as the quantity. */
export function assessAmount(line: ClaimLine, amount: Big): Assessment {
	return assessed(line, amount, line.rate ? quotient(amount, line.rate, 2) : zero());
}

/** An entered percent complete p: p / 100 x when complete - previously approved. */
export function assessPercent(line: ClaimLine, percent: Big): Assessment {
	const amount = percentOfAmount(line.whenComplete, percent).minus(line.previouslyApproved);
	return assessed(line, amount, line.rate ? quotient(amount, line.rate, 2) : zero());
}

/** Assessed below what was claimed: the reduction needs a written justification. */
export function needsJustification(line: ClaimLine, assessment: Assessment): boolean {
	return assessment.amount.lt(line.currentClaim);
}

export interface TotalsLine {
	whenComplete: Big;
	previouslyApproved: Big;
	currentClaim: Big;
	/** The assessed amount, when the line was assessed. */
	assessed: Big | null;
}

export interface ClaimTotals {
	whenComplete: Big;
	previouslyApproved: Big;
	currentClaim: Big;
	claimedToDate: Big;
	/** Claimed to date of when complete, two places. */
	percentageComplete: Big;
	/** The assessed amounts (a line without an assessment counting its current claim) when any line was assessed, else the current claims. */
	amountThisClaim: Big;
}

export function claimTotals(lines: TotalsLine[]): ClaimTotals {
	const sum = (pick: (line: TotalsLine) => Big) => lines.reduce((total, line) => total.plus(pick(line)), zero());
	const whenComplete = sum((l) => l.whenComplete);
	const previouslyApproved = sum((l) => l.previouslyApproved);
	const currentClaim = sum((l) => l.currentClaim);
	const claimedToDate = previouslyApproved.plus(currentClaim);
	return {
		whenComplete,
		previouslyApproved,
		currentClaim,
		claimedToDate,
		percentageComplete: percentage(claimedToDate, whenComplete),
		amountThisClaim: lines.some((l) => l.assessed !== null) ? sum((l) => l.assessed ?? l.currentClaim) : currentClaim
	};
}

export type RetentionBasis = 'percentage' | 'max_value' | 'bank_guarantee' | 'tiered';

export interface RetentionTier {
	threshold: Big;
	/** Percent. */
	rate: Big;
}

/** The contract's retention settings; variation lines use the variation basis, rate and cap. */
export interface RetentionConfig {
	basis: RetentionBasis | null;
	initialRate: Big;
	/** Percent of the contract value held at most. */
	maxValue: Big | null;
	variationBasis: RetentionBasis | null;
	variationInitialRate: Big;
	variationMaxValue: Big | null;
	tiers: RetentionTier[];
}

const BASES: readonly string[] = ['percentage', 'max_value', 'bank_guarantee', 'tiered'];

/** A stored basis; anything else (or nothing) is no basis. */
export function retentionBasis(text: string | null | undefined): RetentionBasis | null {
	return text && BASES.includes(text) ? (text as RetentionBasis) : null;
}

function termsFor(config: RetentionConfig, variation: boolean) {
	return variation
		? { basis: config.variationBasis, rate: config.variationInitialRate, maxValue: config.variationMaxValue }
		: { basis: config.basis, rate: config.initialRate, maxValue: config.maxValue };
}

function tiered(amount: Big, tiers: RetentionTier[]): Big {
	const sorted = [...tiers].sort((a, b) => a.threshold.cmp(b.threshold));
	// Every band exactly, rounded once at the end.
	let sum = zero();
	for (const [i, tier] of sorted.entries()) {
		if (amount.lte(tier.threshold)) break;
		const next = sorted[i + 1];
		const top = next && amount.gt(next.threshold) ? next.threshold : amount;
		sum = sum.plus(top.minus(tier.threshold).times(tier.rate));
	}
	return roundTo(sum.times('0.01'), 2);
}

/**
 * Retention due on a cumulative amount, before any contract-wide cap: rounded to cents, never
 * negative, 0 for amounts of 0 or less.
 */
export function retentionDue(cumulative: Big, config: RetentionConfig, variation: boolean): Big {
	if (cumulative.lte(0)) return zero();
	const terms = termsFor(config, variation);
	let due = zero();
	if (terms.basis === 'percentage' || (terms.basis === 'tiered' && config.tiers.length === 0)) {
		due = terms.rate.gt(0) ? percentOfAmount(cumulative, terms.rate) : zero();
	} else if (terms.basis === 'max_value') {
		due = percentOfAmount(cumulative, terms.rate);
	} else if (terms.basis === 'tiered') {
		due = tiered(cumulative, config.tiers);
	}
	return maxOf(due, zero());
}

export interface RetentionLine {
	previouslyApproved: Big;
	/** The assessed amount when the line was assessed, else the current claim. */
	thisClaim: Big;
	variation: boolean;
}

/**
 * Retention held on each line of one claim, walking the lines in order. `heldBefore` is what the
 * contract already holds outside this claim; under a max-value basis each line holds at most what
 * is left of the cap (contract value x max value %) after everything held so far, this claim's
 * earlier lines included.
 */
export function claimRetention(lines: RetentionLine[], config: RetentionConfig, totalContractValue: Big, heldBefore: Big): Big[] {
	let held = heldBefore;
	return lines.map((line) => {
		const before = retentionDue(line.previouslyApproved, config, line.variation);
		const after = retentionDue(line.previouslyApproved.plus(line.thisClaim), config, line.variation);
		let retention = maxOf(zero(), after.minus(before));
		const terms = termsFor(config, line.variation);
		if (terms.basis === 'max_value' && terms.maxValue && terms.maxValue.gt(0)) {
			const cap = percentOfAmount(totalContractValue, terms.maxValue);
			retention = minOf(retention, maxOf(zero(), cap.minus(held)));
		}
		held = held.plus(retention);
		return retention;
	});
}
