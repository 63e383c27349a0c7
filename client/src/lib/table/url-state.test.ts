import { describe, expect, it } from 'vitest';
import type { FilterKind } from './filters';
import { joinFilterValues, readTableQuery, splitFilterValues, writeFilters, writePaging, writeSearch, type TableQuery } from './url-state';

const KINDS: Record<string, FilterKind> = { status: 'values', organisation: 'values', size: 'range', dateModified: 'date' };
const kindOf = (id: string): FilterKind | null => KINDS[id] ?? null;

function write(query: TableQuery, start = ''): URLSearchParams {
	const params = new URLSearchParams(start);
	writeSearch(params, query.search);
	writeFilters(params, query.filters);
	writePaging(params, query.page - 1, query.size);
	return params;
}

describe('the table address', () => {
	it('reads back what it writes: search, value filters, both kinds of range, page and size', () => {
		const query: TableQuery = {
			search: 'level 2, east',
			filters: [
				{ id: 'status', values: ['Approved', 'For Review'] },
				{ id: 'organisation', values: ['Smith, Jones Pty Ltd', 'C:\\Drawings', 'Acme'] },
				{ id: 'size', values: [], range: [1024, 5_000_000] },
				{ id: 'dateModified', values: ['2025-03-01', '2025-03-31'] }
			],
			page: 3,
			size: 50
		};
		const params = write(query, 'tab=documents');
		expect(params.get('tab')).toBe('documents');
		expect(params.get('filter_status')).toBe('Approved,For Review');
		expect(params.get('filter_size')).toBe('1024,5000000');
		expect(params.get('filter_dateModified')).toBe('2025-03-01,2025-03-31');
		expect(params.get('page')).toBe('3');
		// through the address bar's own text
		expect(readTableQuery(new URLSearchParams(params.toString()), kindOf)).toEqual(query);
	});

	it.each([
		['page=0&size=20', 1, 20],
		['page=-2&size=10', 1, 10],
		['page=abc&size=30', 1, 30],
		['page=2.5&size=40', 1, 40],
		['page=&size=', 1, 20],
		['size=25', 1, 20],
		['size=1000000', 1, 20],
		['page=99999999999999999999', 1, 20],
		['page=7', 7, 20],
		['', 1, 20]
	])('reads %j as page %d of size %d', (text, page, size) => {
		const query = readTableQuery(new URLSearchParams(text), kindOf);
		expect([query.page, query.size]).toEqual([page, size]);
	});

	it('reads filters by their column: ranges only from two numbers, unknown columns ignored', () => {
		const query = readTableQuery(new URLSearchParams('filter_size=9,2&filter_status=Void&filter_ghost=x&filter_organisation=&search=pump'), kindOf);
		expect(query.search).toBe('pump');
		expect(query.filters).toEqual([
			{ id: 'size', values: [], range: [2, 9] },
			{ id: 'status', values: ['Void'] }
		]);
		for (const bad of ['1', '1,2,3', 'a,b', ',5']) {
			expect(readTableQuery(new URLSearchParams({ filter_size: bad }), kindOf).filters).toEqual([]);
		}
		// a range value on a value column is just two values
		expect(readTableQuery(new URLSearchParams('filter_status=1,2'), kindOf).filters).toEqual([{ id: 'status', values: ['1', '2'] }]);
		// an open-ended date range keeps its empty end
		expect(readTableQuery(new URLSearchParams('filter_dateModified=2025-01-01,'), kindOf).filters).toEqual([
			{ id: 'dateModified', values: ['2025-01-01', ''] }
		]);
	});

	it('drops its keys when they are cleared and leaves the others', () => {
		const params = new URLSearchParams('search=x&filter_status=Void&filter_size=1,2&tab=2');
		writeSearch(params, '');
		writeFilters(params, [{ id: 'status', values: [] }]);
		expect(params.toString()).toBe('tab=2');
	});

	it('keeps commas and backslashes inside one value', () => {
		const values = ['a,b', 'c\\,d', '', 'plain', '\\'];
		expect(splitFilterValues(joinFilterValues(values))).toEqual(values);
		expect(joinFilterValues(['Approved', 'Void'])).toBe('Approved,Void');
	});
});
