import { describe, expect, it } from 'vitest';
import type { RegisterRow } from '../api';
import { columnLabel, filterTiles, groupTiles } from './tiles';

const row = (id: string, fields: Partial<RegisterRow> = {}): RegisterRow => ({
	id,
	documentNumber: '',
	documentName: '',
	fileName: '',
	revision: '',
	status: '',
	discipline: '',
	type: '',
	organisation: '',
	...fields
});

const rows = [
	row('a', {
		documentNumber: 'A-001',
		documentName: 'Site plan',
		fileName: 'a.pdf',
		discipline: 'Architectural',
		size: 1000,
		dateModified: '2026-03-05T23:59:00'
	}),
	row('b', {
		documentNumber: 'S-001',
		documentName: 'Footings',
		fileName: 'SITE-b.pdf',
		discipline: 'Structural',
		size: 6000,
		dateModified: '2026-03-06T00:00:00'
	}),
	row('c', { documentNumber: 'X-9', fileName: 'c.png', size: null })
];

describe('tile filters', () => {
	it('searches number, title and file name without regard to case', () => {
		expect(filterTiles(rows, 'site', {}).map((r) => r.id)).toEqual(['a', 'b']);
		expect(filterTiles(rows, 'x-9', {}).map((r) => r.id)).toEqual(['c']);
	});

	it('filters values, inclusive date ranges and size ranges; rows without the value fail a set range', () => {
		expect(filterTiles(rows, '', { discipline: { values: ['Structural'] } }).map((r) => r.id)).toEqual(['b']);
		expect(filterTiles(rows, '', { discipline: { values: [] } })).toHaveLength(3);
		expect(filterTiles(rows, '', { dateModified: { from: '2026-03-01', to: '2026-03-05' } }).map((r) => r.id)).toEqual(['a']);
		expect(filterTiles(rows, '', { size: { min: 1000, max: 5000 } }).map((r) => r.id)).toEqual(['a']);
		expect(filterTiles(rows, '', { size: { min: null, max: null } })).toHaveLength(3);
	});
});

describe('tile groups', () => {
	it('buckets by value with "No Value" for empty ones, sorted by key', () => {
		expect(groupTiles(rows, 'discipline').map((group) => [group.key, group.rows.length])).toEqual([
			['Architectural', 1],
			['No Value', 1],
			['Structural', 1]
		]);
	});

	it('labels a column by its header, else by its id split before capitals', () => {
		expect(columnLabel('revisionDate')).toBe('Revision Date');
		expect(columnLabel('type', 'Type')).toBe('Type');
	});
});
