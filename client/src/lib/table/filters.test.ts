import { describe, expect, it } from 'vitest';
import { dateBounds, filterEntries, filterKind, inDateRange, passesFilter, rangeBounds } from './filters';

describe('date ranges', () => {
	// local times, so the zone the tests run in does not matter
	const local = (text: string) => new Date(text).toISOString();

	it('runs from the start of the first day to 23:59:59.999 of the last', () => {
		const bounds = dateBounds(['2025-03-01', '2025-03-31']);
		expect(new Date(bounds[0])).toEqual(new Date(2025, 2, 1, 0, 0, 0, 0));
		expect(new Date(bounds[1])).toEqual(new Date(2025, 2, 31, 23, 59, 59, 999));
		expect(inDateRange(local('2025-03-01T00:00:00'), bounds)).toBe(true);
		expect(inDateRange(local('2025-03-31T23:59:59.999'), bounds)).toBe(true);
		expect(inDateRange(local('2025-04-01T00:00:00'), bounds)).toBe(false);
		expect(inDateRange(local('2025-02-28T23:59:59.999'), bounds)).toBe(false);
		expect(inDateRange(null, bounds)).toBe(false);
		expect(inDateRange('not a date', bounds)).toBe(false);
	});

	it('leaves an empty end open', () => {
		expect(inDateRange(local('2099-01-01T00:00:00'), dateBounds(['2025-03-01', '']))).toBe(true);
		expect(inDateRange(local('1990-01-01T00:00:00'), dateBounds(['', '2025-03-01']))).toBe(true);
		expect(inDateRange(local('2025-03-02T00:00:00'), dateBounds(['', '2025-03-01']))).toBe(false);
	});
});

describe('column filters', () => {
	it('passes a cell only when every part that is set matches', () => {
		expect(passesFilter('Level 2 Plan', { text: 'PLAN' })).toBe(true);
		expect(passesFilter('Level 2 Plan', { text: 'roof' })).toBe(false);
		expect(passesFilter({ name: 'Acme' }, { values: ['Acme', 'Apex'] })).toBe(true);
		expect(passesFilter({ name: 'Acme' }, { values: ['Apex'] })).toBe(false);
		expect(passesFilter(null, { values: ['Apex'] })).toBe(false);
		expect(passesFilter(50, { range: [50, 100] })).toBe(true);
		expect(passesFilter(100.5, { range: [50, 100] })).toBe(false);
		expect(passesFilter(null, { range: [0, 100] })).toBe(false);
		expect(passesFilter('Acme', { text: 'ac', values: ['Apex'] })).toBe(false);
		// a column's own values for a multi-valued cell
		expect(passesFilter(['x'], { values: ['Apex'] }, () => ['Acme', 'Apex'])).toBe(true);
	});

	it('takes its kind from the declared kind, the date columns, then the first row', () => {
		expect(filterKind('revisionDate', '2025-01-01')).toBe('date');
		expect(filterKind('size', 1024)).toBe('range');
		expect(filterKind('size', '1 KB')).toBe('values');
		expect(filterKind('memberCount', undefined)).toBe('values');
		expect(filterKind('dateCreated', '2025-01-01', 'date')).toBe('date');
	});

	it('bounds a range by the rows, or 0 to 100 without numbers', () => {
		expect(rangeBounds([5, -2, null, 'x', 40, NaN])).toEqual([-2, 40]);
		expect(rangeBounds([])).toEqual([0, 100]);
		expect(rangeBounds([null, 'x'])).toEqual([0, 100]);
	});

	it('lists the added filters, not the search text', () => {
		expect(
			filterEntries([
				{ id: 'name', value: { text: 'plan' } },
				{ id: 'status', value: { text: 'x', values: ['Void'] } },
				{ id: 'size', value: { range: [1, 2] } },
				{ id: 'dateModified', value: { dates: ['2025-01-01', ''] } }
			])
		).toEqual([
			{ id: 'status', values: ['Void'] },
			{ id: 'size', values: [], range: [1, 2] },
			{ id: 'dateModified', values: ['2025-01-01', ''] }
		]);
	});
});
