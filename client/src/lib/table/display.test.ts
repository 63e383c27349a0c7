import { describe, expect, it } from 'vitest';
import { cellFilterValues, displayValue, distinctValues, filterChipText, plural } from './display';

describe('filter values', () => {
	it.each([
		['text', 'text'],
		[12.5, '12.5'],
		[false, 'false'],
		[null, ''],
		[undefined, ''],
		[{ id: 'o1', name: 'Acme Builders' }, 'Acme Builders'],
		[{ firstName: 'Ann', lastName: 'Lee', email: 'ann@example.com' }, 'Ann Lee'],
		[{ firstName: 'Ann', lastName: null }, 'Ann'],
		[{ name: '', firstName: 'Bo', lastName: 'Ng' }, 'Bo Ng'],
		[{ code: 7 }, '{"code":7}'],
		[[1, 2], '[1,2]']
	])('shows %j as %j', (value, shown) => {
		expect(displayValue(value)).toBe(shown);
	});

	it('offers each element of a multi-valued cell and counts a row once per value', () => {
		expect(cellFilterValues([{ name: 'Acme' }, { name: 'Apex' }, null])).toEqual(['Acme', 'Apex']);
		expect(cellFilterValues(null)).toEqual([]);
		expect(distinctValues([['Void'], ['Approved', 'Approved'], [], ['void'], ['Approved'], ['Rev 10'], ['Rev 9']])).toEqual([
			{ value: 'Approved', count: 2 },
			{ value: 'Rev 9', count: 1 },
			{ value: 'Rev 10', count: 1 },
			{ value: 'Void', count: 1 },
			{ value: 'void', count: 1 }
		]);
	});

	it('writes the chips of active filters', () => {
		expect(filterChipText({ values: ['Approved'] }, 'values')).toBe('Approved');
		expect(filterChipText({ values: ['A', 'B', 'C', 'D'] }, 'values')).toBe('A, B +2');
		expect(filterChipText({ values: [], range: [0, 2048] }, 'range', { number: (n) => `${n / 1024} KB` })).toBe('0 KB – 2 KB');
		expect(filterChipText({ values: ['2025-03-01', '2025-03-31'] }, 'date')).toBe('2025-03-01 – 2025-03-31');
		expect(filterChipText({ values: ['', '2025-03-31'] }, 'date')).toBe('until 2025-03-31');
	});

	it.each([
		[0, '0 rows'],
		[1, '1 row'],
		[2, '2 rows']
	])('counts %d as %s', (count, text) => {
		expect(plural(count, 'row')).toBe(text);
	});
});
