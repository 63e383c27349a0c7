import { describe, expect, it } from 'vitest';
import { NO_VALUE, progressText, registerFooter, registerMoney, sortValue } from './figures';

describe('register money cells', () => {
	it.each([
		[1234567.5, 'AUD', '$1,234,568'],
		['2500.49', 'AUD', '$2,500'],
		[0, 'AUD', '$0'],
		[-12.5, 'AUD', '-$12'],
		[100, 'EUR', 'EUR\u00a0100'],
		[null, 'AUD', NO_VALUE],
		[undefined, 'AUD', NO_VALUE],
		['', 'AUD', NO_VALUE],
		['abc', 'AUD', NO_VALUE],
		[10, '', '$10']
	] as const)('%s in %s is %s', (value, currency, expected) => {
		expect(registerMoney(value, currency)).toBe(expected);
	});

	it.each([
		[33.333, '33.3%'],
		[12.25, '12.3%'],
		[0, '0.0%'],
		['100', '100.0%'],
		[null, NO_VALUE]
	] as const)('progress %s is %s', (value, expected) => {
		expect(progressText(value)).toBe(expected);
	});
});

describe('register footer', () => {
	it('shows $0 in AUD when no rows are left', () => {
		expect(registerFooter([])).toEqual({ total: '$0', approved: '$0', claims: 0 });
	});

	it('sums exactly, counts missing figures as 0 and writes the first row currency', () => {
		const rows = [
			{ contractCurrency: 'NZD', totalScheduleOfValues: 0.1, approvedAmount: null, claimsCount: 2 },
			{ contractCurrency: 'AUD', totalScheduleOfValues: 0.2, approvedAmount: '1000.50', claimsCount: null },
			{ contractCurrency: 'AUD', totalScheduleOfValues: null, approvedAmount: 'x', claimsCount: 3 },
			{ contractCurrency: 'AUD', totalScheduleOfValues: 999.2 }
		];
		expect(registerFooter(rows)).toEqual({ total: 'NZD\u00a01,000', approved: 'NZD\u00a01,001', claims: 5 });
	});

	it('sorts missing and unreadable figures as 0', () => {
		expect([sortValue(null), sortValue(''), sortValue('5.5'), sortValue(-2)]).toEqual([0, 0, 5.5, -2]);
	});
});
