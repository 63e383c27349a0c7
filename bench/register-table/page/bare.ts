/**
 * The reference: TanStack's core over the same rows, with the same row models and the same
 * operations, and no drawing. Each operation sets the state and reads the page's cells.
 */
import {
	createTable,
	getCoreRowModel,
	getExpandedRowModel,
	getFilteredRowModel,
	getGroupedRowModel,
	getPaginationRowModel,
	getSortedRowModel,
	type ColumnDef,
	type TableState
} from '@tanstack/table-core';
import type { BenchRow } from './rows';

export type Operation = 'search' | 'filter' | 'sort' | 'group' | 'page';

export function bareTable(rows: BenchRow[]) {
	const columns: ColumnDef<BenchRow, unknown>[] = [
		// plain text order, as the table sorts text (the default would pick the slower natural order)
		{ accessorKey: 'name', sortingFn: 'text' },
		{ accessorFn: (row) => row.organisation.name, id: 'organisation' },
		{ accessorKey: 'status', filterFn: 'arrIncludesSome' },
		{ accessorKey: 'discipline' },
		{ accessorKey: 'revision' },
		{ accessorKey: 'size' },
		{ accessorKey: 'dateModified' }
	];
	const table = createTable<BenchRow>({
		data: rows,
		columns,
		state: {},
		onStateChange: () => {},
		renderFallbackValue: null,
		getRowId: (row) => row.id,
		autoResetPageIndex: false,
		getCoreRowModel: getCoreRowModel(),
		getFilteredRowModel: getFilteredRowModel(),
		getSortedRowModel: getSortedRowModel(),
		getGroupedRowModel: getGroupedRowModel(),
		getExpandedRowModel: getExpandedRowModel(),
		getPaginationRowModel: getPaginationRowModel()
	});
	let state: TableState = { ...table.initialState, pagination: { pageIndex: 0, pageSize: 20 } };
	const set = (part: Partial<TableState>) => {
		state = { ...state, ...part };
		table.setOptions((current) => ({ ...current, state }));
	};
	const read = () => {
		let cells = 0;
		for (const row of table.getRowModel().rows) for (const cell of row.getVisibleCells()) if (cell.getValue() !== undefined) cells++;
		return cells;
	};
	set({});
	read();

	const toggles: Record<Operation, (on: boolean) => void> = {
		search: (on) => set({ columnFilters: on ? [{ id: 'name', value: 'Plan' }] : [] }),
		filter: (on) => set({ columnFilters: on ? [{ id: 'status', value: ['Approved'] }] : [] }),
		sort: (on) => set({ sorting: on ? [{ id: 'name', desc: false }] : [] }),
		group: (on) => set({ grouping: on ? ['status'] : [] }),
		page: (on) => set({ pagination: { pageIndex: on ? 1 : 0, pageSize: 20 } })
	};

	/** Milliseconds of each repetition of one operation, alternating it on and off. */
	return (operation: Operation, repetitions: number): number[] => {
		const times: number[] = [];
		for (let i = 0; i < repetitions; i++) {
			const start = performance.now();
			toggles[operation](i % 2 === 0);
			read();
			times.push(performance.now() - start);
		}
		toggles[operation](false);
		read();
		return times;
	};
}
