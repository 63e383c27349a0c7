// The client's money rules against the case tables in tests/fixtures/money, which the service's
// tests read too: both sides must agree to the cent.
import { describe, expect, it, vi } from 'vitest';
import { formatMoney } from '$lib/format';
import { CURRENCIES } from '$lib/org/catalogues';
import {
	assessAmount,
	assessPercent,
	assessQuantity,
	budgetCodeText,
	bulkUpdate,
	type BulkMethod,
	claimRetention,
	claimTotals,
	decimal,
	decimalFromNumber,
	decimalText,
	enterAmount,
	enterPercentage,
	enterQuantity,
	freshLine,
	initialAssessment,
	lineFlags,
	money,
	moneyFromNumber,
	moneyText,
	needsJustification,
	parseBudgetCode,
	parseDecimal,
	parseMoney,
	percentage,
	percentOfAmount,
	quotient,
	retentionBasis,
	retentionDue,
	roundTo,
	times,
	toDecimal,
	toMoney,
	type ClaimMode,
	type LineFlags,
	type RetentionConfig
} from './index';
import budgetCodesTable from '../../../../tests/fixtures/money/budget-codes.json';
import formatTable from '../../../../tests/fixtures/money/format.json';
import linesTable from '../../../../tests/fixtures/money/lines.json';
import retentionTable from '../../../../tests/fixtures/money/retention.json';
import roundingTable from '../../../../tests/fixtures/money/rounding.json';

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Row = Record<string, any>;

const rounding: Row = roundingTable;
const format: Row = formatTable;
const lines: Row = linesTable;
const retention: Row = retentionTable;
const budgetCodes: Row = budgetCodesTable;

/** A table's rows for it.each, each named by its note. */
function cases(rows: Row[], name = (c: Row): string => c.note): [string, Row][] {
	return rows.map((c) => [name(c), c]);
}

describe('money text and rounding', () => {
	it.each(cases(rounding.money))('money: %s', (_note, c) => {
		const parsed = parseMoney(c.text);
		expect(parsed === null ? null : moneyText(parsed)).toBe(c.expected);
	});

	it.each(cases(rounding.decimal))('decimal: %s', (_note, c) => {
		const parsed = parseDecimal(c.text);
		expect(parsed === null ? null : decimalText(parsed)).toBe(c.expected);
	});

	it.each(cases(rounding.fromNumber))('number: %s', (_note, c) => {
		expect(moneyText(moneyFromNumber(c.number))).toBe(c.expected);
	});

	it('rounds at the half toward positive infinity, for any number of places', () => {
		expect(['33.335', '-33.335', '-33.3351', '2.5', '-2.5'].map((t) => decimalText(roundTo(decimal(t), t.includes('33') ? 2 : 0)))).toEqual([
			'33.34',
			'-33.33',
			'-33.34',
			'3',
			'-2'
		]);
		expect(decimalText(decimalFromNumber(0.1234565))).toBe('0.123457');
		expect(() => moneyFromNumber(Number.NaN)).toThrow(RangeError);
	});

	it('reads figures as the service sends them: numbers, text or nothing', () => {
		expect(
			[toMoney('1.005'), toMoney(-1.005), toMoney(decimal('2.675')), toMoney(null), toMoney(Number.NaN), toMoney('1,000')].map(
				(m) => m && moneyText(m)
			)
		).toEqual(['1.01', '-1.00', '2.68', null, null, null]);
		expect([toDecimal('0.1234565'), toDecimal(45.5), toDecimal(undefined)].map((d) => d && decimalText(d))).toEqual(['0.123457', '45.5', null]);
	});
});

describe('products and quotients', () => {
	it.each(cases(rounding.times))('quantity x rate: %s', (_note, c) => {
		expect(moneyText(times(decimal(c.quantity), decimal(c.rate)))).toBe(c.expected);
	});

	it.each(cases(rounding.percentOfAmount))('percent of an amount: %s', (_note, c) => {
		expect(moneyText(percentOfAmount(money(c.amount), decimal(c.percent)))).toBe(c.expected);
	});

	it.each(cases(rounding.percentage))('percentage: %s', (_note, c) => {
		expect(decimalText(percentage(money(c.part), money(c.whole)))).toBe(c.expected);
	});

	it.each(cases(rounding.quotient))('quotient: %s', (_note, c) => {
		expect(decimalText(quotient(money(c.amount), decimal(c.rate)))).toBe(c.expected);
	});
});

describe('the contract money format', () => {
	it('offers the listed currencies in order', () => {
		expect(CURRENCIES.map((c) => ({ code: c.value, label: c.label, symbol: c.symbol }))).toEqual(format.currencies);
	});

	it.each(cases(format.cases))('%s', (_note, c) => {
		vi.spyOn(console, 'warn').mockImplementation(() => undefined);
		expect(formatMoney(c.text, c.currency)).toBe(c.expected);
	});

	it('formats exact values past the range of binary doubles', () => {
		expect(formatMoney(money('92233720368547758.07'))).toBe('$92,233,720,368,547,758.07');
		expect(formatMoney(1.005)).toBe('$1.01');
		expect(formatMoney(-1.005)).toBe('-$1.00');
	});
});

function flagsOf(names: string[]): LineFlags {
	return {
		percentageOver100: names.includes('percentageOver100'),
		exceedsValue: names.includes('exceedsValue'),
		negativeCurrent: names.includes('negativeCurrent')
	};
}

describe('claim line entries', () => {
	it.each(cases(lines.cases))('%s', (_note, c) => {
		const start = freshLine(
			money(c.line.whenComplete),
			money(c.line.previouslyApproved),
			c.line.rate ? decimal(c.line.rate) : null,
			c.line.variation ?? false
		);
		const mode = c.entry.mode as ClaimMode;
		const line =
			c.entry.kind === 'percentage'
				? enterPercentage(start, mode, decimal(c.entry.value))
				: c.entry.kind === 'amount'
					? enterAmount(start, mode, money(c.entry.value))
					: enterQuantity(start, mode, decimal(c.entry.value));
		expect({
			currentClaim: moneyText(line.currentClaim),
			claimedToDate: moneyText(line.claimedToDate),
			percentageComplete: decimalText(line.percentageComplete),
			flags: lineFlags(line)
		}).toEqual({ ...c.expected, flags: flagsOf(c.expected.flags) });
	});
});

describe('bulk update', () => {
	it.each(cases(lines.bulk))('%s', (_note, c) => {
		const result = bulkUpdate(freshLine(money(c.line.whenComplete), money(c.line.previouslyApproved)), c.method as BulkMethod, decimal(c.value));
		if (c.refused) {
			expect(result).toBeNull();
			return;
		}
		expect(
			result && {
				currentClaim: moneyText(result.line.currentClaim),
				claimedToDate: moneyText(result.line.claimedToDate),
				percentageComplete: decimalText(result.line.percentageComplete),
				clamped: result.clamped
			}
		).toEqual(c.expected);
	});
});

describe('assessment', () => {
	it.each(cases(lines.assessments))('%s', (_note, c) => {
		const start = freshLine(money(c.line.whenComplete), money(c.line.previouslyApproved), c.line.rate ? decimal(c.line.rate) : null);
		const line = enterAmount(start, 'this', money(c.line.currentClaim));
		let a = initialAssessment(line, c.assessed ? money(c.assessed) : null, c.storedQuantity ? decimal(c.storedQuantity) : null);
		if (c.entry?.kind === 'quantity') a = assessQuantity(line, decimal(c.entry.value));
		if (c.entry?.kind === 'amount') a = assessAmount(line, money(c.entry.value));
		if (c.entry?.kind === 'percent') a = assessPercent(line, decimal(c.entry.value));
		expect({
			amount: moneyText(a.amount),
			quantity: decimalText(a.quantity),
			percentComplete: decimalText(a.percentComplete),
			edited: a.edited,
			needsJustification: needsJustification(line, a)
		}).toEqual(c.expected);
	});
});

describe('claim totals', () => {
	it.each(cases(lines.totals))('%s', (_note, c) => {
		const totals = claimTotals(
			c.lines.map((l: Row) => ({
				whenComplete: money(l.whenComplete),
				previouslyApproved: money(l.previouslyApproved),
				currentClaim: money(l.currentClaim),
				assessed: l.assessed ? money(l.assessed) : null
			}))
		);
		expect({
			whenComplete: moneyText(totals.whenComplete),
			previouslyApproved: moneyText(totals.previouslyApproved),
			currentClaim: moneyText(totals.currentClaim),
			claimedToDate: moneyText(totals.claimedToDate),
			percentageComplete: decimalText(totals.percentageComplete),
			amountThisClaim: moneyText(totals.amountThisClaim)
		}).toEqual(c.expected);
	});
});

function configOf(c: Row): RetentionConfig {
	const rate = (v: string | null | undefined) => (v === null || v === undefined ? decimal('0') : decimal(v));
	const optional = (v: string | null | undefined) => (v === null || v === undefined ? null : decimal(v));
	return {
		basis: retentionBasis(c.basis),
		initialRate: rate(c.initialRate),
		maxValue: optional(c.maxValue),
		variationBasis: retentionBasis(c.variationBasis),
		variationInitialRate: rate(c.variationInitialRate),
		variationMaxValue: optional(c.variationMaxValue),
		tiers: (c.tiers ?? []).map((t: Row) => ({ threshold: money(t.threshold), rate: decimal(t.rate) }))
	};
}

describe('retention', () => {
	it.each(cases(retention.due))('due: %s', (_note, c) => {
		expect(moneyText(retentionDue(money(c.amount), configOf(c.config), c.variation ?? false))).toBe(c.expected);
	});

	it.each(cases(retention.claims))('claim: %s', (_note, c) => {
		const held = claimRetention(
			c.lines.map((l: Row) => ({ previouslyApproved: money(l.previouslyApproved), thisClaim: money(l.thisClaim), variation: l.variation ?? false })),
			configOf(c.config),
			money(c.totalContractValue),
			money(c.heldBefore)
		);
		expect(held.map(moneyText)).toEqual(c.expected);
	});
});

describe('budget codes', () => {
	it.each(cases(budgetCodes.cases, (c) => JSON.stringify(c.text)))('%s', (_text, c) => {
		const code = parseBudgetCode(c.text);
		if (c.canonical === null) {
			expect(code).toBeNull();
			return;
		}
		expect(code).toEqual({ costCode: c.costCode, costType: c.costType });
		expect(budgetCodeText(code!)).toBe(c.canonical);
	});
});
