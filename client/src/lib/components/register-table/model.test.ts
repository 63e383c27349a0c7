import { describe, expect, it } from 'vitest';
import { RegisterModel } from './model.svelte';
import type { RegisterColumn } from './types';

interface Person {
	id: string;
	name: string;
	organisation: { id: string; name: string } | null;
	projects: { name: string }[];
	count: number;
}

const acme = () => ({ id: 'o1', name: 'Acme' });
const people: Person[] = [
	{ id: 'p1', name: 'Cleo', organisation: acme(), projects: [{ name: 'Tower' }], count: 3 },
	{ id: 'p2', name: 'ann', organisation: { id: 'o2', name: 'Apex' }, projects: [{ name: 'Tower' }, { name: 'Bridge' }], count: 10 },
	{ id: 'p3', name: 'Bo', organisation: acme(), projects: [], count: 1 },
	{ id: 'p4', name: 'Dee', organisation: null, projects: [{ name: 'Bridge' }], count: 7 }
];
const columns: RegisterColumn<Person>[] = [
	{ accessorKey: 'name' },
	{ accessorKey: 'organisation' },
	{ id: 'projects', accessorFn: (p) => p.projects, meta: { filterValues: (p) => p.projects.map((project) => project.name) } },
	{ accessorKey: 'count' }
];

function model(data = people, pageSize = 20, canSelectRow?: (row: Person) => boolean) {
	const changes: string[] = [];
	const m = new RegisterModel<Person>({
		data,
		columns,
		selectable: true,
		canSelectRow,
		initialState: { pagination: { pageIndex: 0, pageSize } },
		onChange: (previous, next) => {
			for (const key of Object.keys(next) as (keyof typeof next)[]) if (previous[key] !== next[key]) changes.push(key);
		}
	});
	const ids = () => m.table.getRowModel().rows.map((row) => row.id);
	return { m, ids, changes };
}

describe('the register table model', () => {
	it('filters by text, chosen values of multi-valued cells and ranges, together', () => {
		const { m, ids } = model();
		m.setColumnFilter('projects', { values: ['Bridge'] });
		expect(ids()).toEqual(['p2', 'p4']);
		m.setColumnFilter('count', { range: [5, 8] });
		expect(ids()).toEqual(['p4']);
		m.setColumnFilter('count', { range: undefined });
		m.setColumnFilter('organisation', { text: 'ape' });
		expect(ids()).toEqual(['p2']);
		// clearing the last part removes the column's filter
		m.setColumnFilter('organisation', { text: undefined });
		m.setColumnFilter('projects', { values: undefined });
		expect(m.state.columnFilters).toEqual([]);
		expect(ids()).toEqual(['p1', 'p2', 'p3', 'p4']);
	});

	it('sorts by display text, numbers by size, empty cells last', () => {
		const { m, ids } = model();
		m.patch({ sorting: [{ id: 'name', desc: false }] });
		expect(ids()).toEqual(['p2', 'p3', 'p1', 'p4']);
		m.patch({ sorting: [{ id: 'organisation', desc: false }] });
		expect(ids().slice(0, 3).sort()).toEqual(['p1', 'p2', 'p3']);
		expect(ids()[3]).toBe('p4');
		m.patch({ sorting: [{ id: 'count', desc: true }] });
		expect(ids()).toEqual(['p2', 'p4', 'p1', 'p3']);
	});

	it('groups equal objects together by their name', () => {
		const { m } = model();
		m.patch({ grouping: ['organisation'], expanded: true });
		const groups = m.table.getGroupedRowModel().rows.map((row) => [row.groupingValue, row.subRows.map((sub) => sub.id)]);
		expect(groups).toEqual([
			['Acme', ['p1', 'p3']],
			['Apex', ['p2']],
			['', ['p4']]
		]);
	});

	it('draws a grouped column in its group rows only, and totals under the columns that add up', () => {
		const { m } = model();
		m.setColumns(columns.map((column) => ('accessorKey' in column && column.accessorKey === 'count' ? { ...column, aggregationFn: 'sum' } : column)));
		const shown = (row: { getVisibleCells(): unknown }) => m.shownCells(row as never).map((cell) => cell.column.id);
		expect(shown(m.table.getRow('p1'))).toEqual(['name', 'organisation', 'projects', 'count']);

		m.patch({ grouping: ['organisation'], expanded: true });
		expect(m.isShown('organisation')).toBe(false);
		const [acme, ...rest] = m.table.getRowModel().rows;
		expect(acme!.getIsGrouped()).toBe(true);
		expect(shown(rest[0]!)).toEqual(['name', 'projects', 'count']);
		// the label spans name and projects; the count column shows the group's total
		const layout = m.groupRowLayout(acme!);
		expect(layout.labelSpan).toBe(2);
		expect(layout.cells.map((cell) => cell && [cell.column.id, cell.getValue()])).toEqual([['count', 4]]);

		// without a column that adds up, the label spans the row
		m.setColumns(columns);
		const plain = m.table.getRowModel().rows[0]!;
		expect(m.groupRowLayout(plain)).toEqual({ labelSpan: 3, cells: [] });
	});

	it('keeps the page inside shrinking rows and resets it when the filter changes', () => {
		const many = Array.from({ length: 45 }, (_, i) => ({ ...people[0]!, id: `x${i}`, name: `n${i}` }));
		const { m, changes } = model(many, 10);
		m.table.setPageIndex(4);
		expect(m.table.getRowModel().rows.length).toBe(5);
		m.setData(many.slice(0, 25));
		expect(m.state.pagination.pageIndex).toBe(2);
		m.setColumnFilter('name', { text: 'n1' });
		expect(m.state.pagination.pageIndex).toBe(0);
		expect(changes).toContain('columnFilters');
	});

	it('takes new columns with their own filter values', () => {
		const { m, ids } = model();
		m.setColumns([...columns, { id: 'initial', accessorFn: (p) => p.name[0], meta: { filterValues: (p) => [p.name[0]!.toUpperCase()] } }]);
		m.setColumnFilter('initial', { values: ['A', 'B'] });
		expect(ids()).toEqual(['p2', 'p3']);
	});

	it('selects rows by their id across filtering', () => {
		const { m } = model();
		m.table.getRow('p2').toggleSelected(true);
		m.setColumnFilter('name', { text: 'bo' });
		expect(m.state.rowSelection).toEqual({ p2: true });
		expect(m.table.getFilteredSelectedRowModel().rows).toEqual([]);
		expect(m.table.getSelectedRowModel().rows.map((row) => row.original.name)).toEqual(['ann']);
	});

	it('selects the rows of groups, never the groups', () => {
		const { m } = model();
		m.patch({ grouping: ['organisation'] });
		m.table.toggleAllPageRowsSelected(true);
		expect(Object.keys(m.state.rowSelection).sort()).toEqual(['p1', 'p2', 'p3', 'p4']);
		expect(m.table.getIsAllPageRowsSelected()).toBe(true);
	});

	it('leaves rows that may not be selected out of select-all', () => {
		const { m } = model(people, 20, (person) => person.organisation !== null);
		m.table.toggleAllPageRowsSelected(true);
		expect(Object.keys(m.state.rowSelection).sort()).toEqual(['p1', 'p2', 'p3']);
		expect(m.table.getIsAllPageRowsSelected()).toBe(true);
		expect(m.table.getRow('p4').getCanSelect()).toBe(false);
	});
});
