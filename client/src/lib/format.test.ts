import { describe, expect, it, vi } from 'vitest';
import { formatCents, formatDate, formatDateTime, formatFileSize, formatMediumDate, formatMediumDateTime, formatMoney } from './format';

describe('dates', () => {
	// Local times, so the zone the tests run in does not matter.
	const at = '2025-03-05T14:05:00';

	it('puts the day before the month', () => {
		expect([formatDate(at), formatDateTime(at), formatMediumDate(at), formatMediumDateTime(at)]).toEqual([
			'05/03/2025',
			'05/03/2025, 14:05',
			'5 Mar 2025',
			'5 Mar 2025, 14:05'
		]);
		expect(formatDate(new Date(2025, 11, 31))).toBe('31/12/2025');
	});

	it.each([
		[null, ''],
		[undefined, ''],
		['', ''],
		['soon', 'soon']
	])('shows %j as %j', (value, shown) => {
		expect(formatDate(value)).toBe(shown);
		expect(formatMediumDateTime(value)).toBe(shown);
	});
});

describe('file sizes', () => {
	it.each([
		[0, '0 Bytes'],
		[null, '0 Bytes'],
		[512, '512 Bytes'],
		[1024, '1 KB'],
		[1536, '1.5 KB'],
		[1024 * 1024 * 2.254, '2.25 MB'],
		[1024 ** 3 * 3, '3 GB'],
		[1024 ** 4 * 2, '2048 GB']
	])('%s bytes is %s', (bytes, shown) => {
		expect(formatFileSize(bytes)).toBe(shown);
	});
});

describe('money', () => {
	it.each([
		[1234.5, 'AUD', 2, '$1,234.50'],
		[-12, 'AUD', 2, '-$12.00'],
		[1234.5, 'AUD', 0, '$1,235'],
		['1,234.5', 'EUR', 2, 'EUR\u00a01,234.50'],
		[3, 'USD', 2, 'USD\u00a03.00'],
		['', 'AUD', 2, ''],
		['abc', 'AUD', 2, ''],
		[null, 'AUD', 2, '']
	])('%j in %s with %i decimals is %j', (amount, currency, decimals, shown) => {
		expect(formatMoney(amount, currency, decimals)).toBe(shown);
	});

	it('falls back to AUD for an unknown currency and says so', () => {
		const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined);
		expect(formatMoney(5, 'XYZ')).toBe('$5.00');
		expect(warn).toHaveBeenCalledWith('Invalid currency code: XYZ, falling back to AUD');
	});

	it('writes whole cents as an amount', () => {
		expect([formatCents(123456), formatCents(-5), formatCents(null)]).toEqual(['$1,234.56', '-$0.05', '']);
	});
});
