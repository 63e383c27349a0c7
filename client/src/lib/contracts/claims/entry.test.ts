import { describe, expect, it } from 'vitest';
import { moneyText } from '$lib/money';
import { claimRow } from './api';
import { assessedFigures, claimedFigures, enterAssessed, enterClaimed, type EntryField } from './entry';
import { itemFromRow } from './lines';

// 10 units at 100.00, 200.00 approved before, 300.00 claimed now.
const item = itemFromRow(
	claimRow.parse({ id: 'a', lineId: 'L', whenComplete: 1000, previouslyApproved: 200, currentClaim: 300, rate: 100 }),
	'works',
	null
);
const figures = (f: { quantity: { toFixed(): string }; percent: { toFixed(n: number): string }; amount: Parameters<typeof moneyText>[0] }) => [
	f.quantity.toFixed(),
	f.percent.toFixed(2),
	moneyText(f.amount)
];

describe('claimed entries', () => {
	it.each<[string, 'this' | 'total', EntryField, string, [string, string, string], [string, string, string]]>([
		// mode, field, typed -> This figures, Total figures
		['a percentage of the line to date', 'total', 'percent', '60', ['4', '40.00', '400.00'], ['6', '60.00', '600.00']],
		['a percentage of the line this claim', 'this', 'percent', '10', ['1', '10.00', '100.00'], ['3', '30.00', '300.00']],
		['a quantity to date', 'total', 'quantity', '5', ['3', '30.00', '300.00'], ['5', '50.00', '500.00']],
		['an amount past what remains, cut to it', 'this', 'amount', '5000', ['8', '80.00', '800.00'], ['10', '100.00', '1000.00']],
		['a negative amount, taken as 0', 'this', 'amount', '-5', ['0', '0.00', '0.00'], ['2', '20.00', '200.00']]
	])('%s', (_name, mode, field, text, thisClaim, toDate) => {
		const next = enterClaimed(item, mode, field, text)!;
		expect(figures(claimedFigures(next, 'this'))).toEqual(thisClaim);
		expect(figures(claimedFigures(next, 'total'))).toEqual(toDate);
	});

	it('ignores text that is not a number', () => {
		expect(enterClaimed(item, 'this', 'amount', '1,000')).toBeNull();
		expect(enterAssessed(item, 'this', 'percent', 'abc')).toBeNull();
	});
});

describe('assessed entries', () => {
	it.each<[string, 'this' | 'total', EntryField, string, string]>([
		['an amount this claim', 'this', 'amount', '250', '250.00'],
		['an amount to date, less what was approved before', 'total', 'amount', '450', '250.00'],
		['a percent complete to date', 'total', 'percent', '45', '250.00'],
		['a percent of the line this claim', 'this', 'percent', '25', '250.00'],
		['a quantity this claim', 'this', 'quantity', '2.5', '250.00'],
		['a quantity to date', 'total', 'quantity', '4.5', '250.00']
	])('%s', (_name, mode, field, text, amount) => {
		const next = enterAssessed(item, mode, field, text)!;
		expect(next.assessment.edited).toBe(true);
		expect(moneyText(next.assessment.amount)).toBe(amount);
		expect(figures(assessedFigures(next, 'total'))).toEqual(['4.5', '45.00', '450.00']);
		// The claim itself is left as it was.
		expect(moneyText(next.line.currentClaim)).toBe('300.00');
	});
});
