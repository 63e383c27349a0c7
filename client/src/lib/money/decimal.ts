/**
 * Exact money and decimals on screen, with the service's rules (docs/money.md): amounts are exact
 * decimals of at most two places (cents), quantities, rates and percentages of at most six. Every
 * rounding is the money rule: halves toward positive infinity. Figures are big.js values; no
 * binary floating point takes part in any of them.
 */
import Big from 'big.js';

/** A constructor of this module's own, so settings made elsewhere on big.js do not reach it. */
const B = Big();
// Division is only used on whole numbers here, truncated: `roundDiv` finishes the rounding.
B.DP = 0;
B.RM = Big.roundDown;

export type Amount = Big;

export const MONEY_PLACES = 2;
export const DECIMAL_PLACES = 6;

const ZERO = B(0);
const HALF = B('0.5');
/** The largest figure the service holds in units of its places (a 64-bit count). */
const UNIT_LIMIT = B('9223372036854775807');

const DECIMAL_TEXT = /^[+-]?(\d+(\.\d*)?|\.\d+)$/;

/** Zero without a sign: big.js keeps "-0", which would print as "-0.00". */
function unsigned(x: Big): Big {
	return x.eq(0) ? ZERO : x;
}

/** 10^places, exactly (also for negative places). */
function scale(places: number): Big {
	return B(`1e${places}`);
}

function floor(x: Big): Big {
	const truncated = x.round(0, Big.roundDown);
	return unsigned(truncated.gt(x) ? truncated.minus(1) : truncated);
}

/** `x` rounded to `places` decimals, halves toward positive infinity: 1.005 -> 1.01, -1.005 -> -1.00. */
export function roundTo(x: Big, places: number): Big {
	return unsigned(floor(x.times(scale(places)).plus(HALF)).times(scale(-places)));
}

/** n / d for whole numbers, rounded to a whole number by the money rule. */
function roundDiv(n: Big, d: Big): Big {
	if (d.lt(0)) {
		n = n.neg();
		d = d.neg();
	}
	let q = n.div(d);
	let r = n.minus(q.times(d));
	if (r.lt(0)) {
		q = q.minus(1);
		r = r.plus(d);
	}
	if (r.times(2).gte(d)) q = q.plus(1);
	return unsigned(q);
}

/** Decimal text as it is, unrounded: "-12.5", ".25", "3.", surrounding white space ignored. */
export function parseExact(text: string): Big | null {
	const trimmed = text.replace(/^[ \t\r\n]+|[ \t\r\n]+$/g, '');
	return DECIMAL_TEXT.test(trimmed) ? unsigned(B(trimmed.replace(/^\+/, ''))) : null;
}

function parseScaled(text: string, places: number): Big | null {
	const exact = parseExact(text);
	if (exact === null) return null;
	const value = roundTo(exact, places);
	return value.times(scale(places)).abs().gt(UNIT_LIMIT) ? null : value;
}

/**
 * Decimal text ("-12.5", ".25", "3."), surrounding white space ignored, rounded to cents; null for
 * anything else (grouping, exponents, two points) and for amounts the service cannot hold.
 */
export function parseMoney(text: string): Big | null {
	return parseScaled(text, MONEY_PLACES);
}

/** Decimal text as `parseMoney` reads it, rounded to six places. */
export function parseDecimal(text: string): Big | null {
	return parseScaled(text, DECIMAL_PLACES);
}

function fromNumber(value: number, places: number): Big {
	if (!Number.isFinite(value)) throw new RangeError('not a finite number');
	// big.js reads a number through its shortest text, so 1.005 is the decimal 1.005.
	return roundTo(B(value), places);
}

/** A number (as JSON brings it) as money: its shortest text, rounded to cents. */
export function moneyFromNumber(value: number): Big {
	return fromNumber(value, MONEY_PLACES);
}

export function decimalFromNumber(value: number): Big {
	return fromNumber(value, DECIMAL_PLACES);
}

/** A figure that may come as text, number or big.js value, as money; null when it is none. */
export function toMoney(value: Big | string | number | null | undefined): Big | null {
	if (value === null || value === undefined) return null;
	if (typeof value === 'string') return parseMoney(value);
	if (typeof value === 'number') return Number.isFinite(value) ? moneyFromNumber(value) : null;
	return roundTo(value, MONEY_PLACES);
}

export function toDecimal(value: Big | string | number | null | undefined): Big | null {
	if (value === null || value === undefined) return null;
	if (typeof value === 'string') return parseDecimal(value);
	if (typeof value === 'number') return Number.isFinite(value) ? decimalFromNumber(value) : null;
	return roundTo(value, DECIMAL_PLACES);
}

/** Plain money text with two decimals and no grouping: "-1234.50". */
export function moneyText(amount: Big): string {
	return unsigned(amount).toFixed(MONEY_PLACES);
}

/** Plain decimal text without exponent or trailing zeros: "100", "33.34". */
export function decimalText(value: Big): string {
	return unsigned(value).toFixed();
}

export function money(text: string): Big {
	const value = parseMoney(text);
	if (value === null) throw new RangeError(`not an amount: ${text}`);
	return value;
}

export function decimal(text: string): Big {
	const value = parseDecimal(text);
	if (value === null) throw new RangeError(`not a decimal number: ${text}`);
	return value;
}

export const zero = (): Big => ZERO;

/** quantity x rate, rounded to cents. */
export function times(quantity: Big, rate: Big): Big {
	return roundTo(quantity.times(rate), MONEY_PLACES);
}

/** amount x percent / 100, rounded to cents. */
export function percentOfAmount(amount: Big, percent: Big): Big {
	return roundTo(amount.times(percent).times('0.01'), MONEY_PLACES);
}

/** part / whole x 100, rounded to two places; 0 when whole is 0. */
export function percentage(part: Big, whole: Big): Big {
	if (whole.eq(0)) return ZERO;
	const hundredths = roundDiv(part.times(100).times(10000), whole.times(100));
	return unsigned(hundredths.times('0.01'));
}

/** amount / rate, rounded to `places` decimals (six unless told); 0 when the rate is 0. */
export function quotient(amount: Big, rate: Big, places = DECIMAL_PLACES): Big {
	if (rate.eq(0)) return ZERO;
	const million = scale(DECIMAL_PLACES);
	return unsigned(roundDiv(amount.times(million).times(scale(places)), rate.times(million)).times(scale(-places)));
}

export function maxOf(a: Big, b: Big): Big {
	return a.gte(b) ? a : b;
}

export function minOf(a: Big, b: Big): Big {
	return a.lte(b) ? a : b;
}
