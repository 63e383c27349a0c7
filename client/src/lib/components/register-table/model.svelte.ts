/**
 * The Svelte side of a TanStack table: the table state lives in one raw state value that is
 * replaced, never changed in place, so the row models stay memoised between renders and no row is
 * wrapped in a reactive proxy. `track()` makes a derived value or effect follow the table.
 */
import {
	createTable,
	functionalUpdate,
	getCoreRowModel,
	getExpandedRowModel,
	getFilteredRowModel,
	getGroupedRowModel,
	getPaginationRowModel,
	getSortedRowModel,
	type Cell,
	type ColumnDef,
	type FilterFn,
	type Row,
	type SortingFn,
	type Table,
	type TableOptionsResolved,
	type TableState
} from '@tanstack/table-core';
import { displayValue } from '$lib/table/display';
import { isEmptyFilter, passesFilter, type ColumnFilterValue } from '$lib/table/filters';

export interface RegisterModelOptions<TData> {
	data: TData[];
	columns: ColumnDef<TData, unknown>[];
	initialState: Partial<TableState>;
	meta?: unknown;
	selectable: boolean;
	/** Rows that may be selected; every row when missing. */
	canSelectRow?: (row: TData) => boolean;
	/** Called after every change with the state before and after it. */
	onChange?: (previous: TableState, next: TableState) => void;
}

function rowId(row: unknown, index: number): string {
	if (typeof row === 'object' && row !== null && 'id' in row) {
		const id = (row as { id: unknown }).id;
		if (typeof id === 'string' || typeof id === 'number') return String(id);
	}
	return String(index);
}

function sortKey(value: unknown): number | string {
	if (typeof value === 'number') return value;
	if (value instanceof Date) return value.getTime();
	return displayValue(value).toLowerCase();
}

/** Numbers and dates by size, everything else by its display text, empty cells last. */
const registerSort: SortingFn<unknown> = (a, b, columnId) => {
	const left = sortKey(a.getValue(columnId));
	const right = sortKey(b.getValue(columnId));
	if (left === right) return 0;
	if (left === '') return 1;
	if (right === '') return -1;
	if (typeof left === 'number' && typeof right === 'number') return left < right ? -1 : 1;
	return String(left) < String(right) ? -1 : 1;
};

function valueGetter<TData>(def: ColumnDef<TData, unknown>): ((row: TData) => unknown) | null {
	if ('accessorFn' in def && def.accessorFn) {
		const accessor = def.accessorFn;
		return (row) => accessor(row, 0);
	}
	if ('accessorKey' in def && def.accessorKey !== undefined) {
		const path = String(def.accessorKey).split('.');
		return (row) => path.reduce<unknown>((value, key) => (value == null ? undefined : (value as Record<string, unknown>)[key]), row);
	}
	return null;
}

/** Groups by display text, so rows holding equal objects (the same organisation) share a group. */
function withGroupingText<TData>(def: ColumnDef<TData, unknown>): ColumnDef<TData, unknown> {
	if (def.getGroupingValue) return def;
	const getter = valueGetter(def);
	if (!getter) return def;
	return { ...def, getGroupingValue: (row: TData) => displayValue(getter(row)) };
}

export class RegisterModel<TData> {
	readonly table: Table<TData>;
	#state = $state.raw<TableState>(undefined as unknown as TableState);
	#data = $state.raw<TData[]>([]);
	/** Bumped when the columns or the cells' meta change, which the state does not show. */
	#version = $state(0);
	#ownValues = new Map<string, (row: TData) => string[]>();
	#onChange: RegisterModelOptions<TData>['onChange'];

	constructor(options: RegisterModelOptions<TData>) {
		this.#data = options.data;
		this.#onChange = options.onChange;

		const ownValues = this.#ownValues;
		const filter: FilterFn<TData> = (row: Row<TData>, columnId: string, value: ColumnFilterValue) => {
			const own = ownValues.get(columnId);
			return passesFilter(row.getValue(columnId), value, own ? () => own(row.original) : undefined);
		};
		filter.autoRemove = (value: ColumnFilterValue | undefined) => isEmptyFilter(value);

		const resolved: TableOptionsResolved<TData> = {
			data: this.#data,
			columns: options.columns.map(withGroupingText),
			state: {},
			onStateChange: (updater) => {
				const previous = this.#state;
				this.#state = functionalUpdate(updater, previous);
				this.table.setOptions((current) => ({ ...current, state: this.#state }));
				this.#onChange?.(previous, this.#state);
			},
			renderFallbackValue: null,
			getRowId: rowId,
			defaultColumn: {
				// the value itself; FlexRender writes it by the display rules
				cell: (context) => context.getValue(),
				filterFn: filter,
				sortingFn: registerSort as SortingFn<TData>,
				sortUndefined: 'last'
			},
			meta: options.meta as object | undefined,
			// columns keep their place (and their menus and export) when grouped
			groupedColumnMode: false,
			// a group's box would select its rows, not itself
			enableRowSelection: options.selectable ? (row) => !row.getIsGrouped() && (options.canSelectRow?.(row.original) ?? true) : false,
			enableMultiRowSelection: true,
			// The page only changes when the view asks (and with filters, sorting and grouping); a list
			// patched after an action keeps its page.
			autoResetPageIndex: false,
			autoResetExpanded: false,
			getCoreRowModel: getCoreRowModel(),
			getFilteredRowModel: getFilteredRowModel(),
			getSortedRowModel: getSortedRowModel(),
			getGroupedRowModel: getGroupedRowModel(),
			getExpandedRowModel: getExpandedRowModel(),
			getPaginationRowModel: getPaginationRowModel()
		};
		this.table = createTable(resolved);
		this.#collectOwnValues();
		this.#state = { ...this.table.initialState, ...options.initialState };
		this.table.setOptions((current) => ({ ...current, state: this.#state }));
	}

	#collectOwnValues(): void {
		this.#ownValues.clear();
		for (const column of this.table.getAllLeafColumns()) {
			const own = column.columnDef.meta?.filterValues;
			if (own) this.#ownValues.set(column.id, own);
		}
	}

	get state(): TableState {
		return this.#state;
	}

	get data(): TData[] {
		return this.#data;
	}

	/** Reads the reactive parts so that the caller re-runs when the table changes. */
	track(): Table<TData> {
		void this.#state;
		void this.#data;
		void this.#version;
		return this.table;
	}

	/** All rows, unfiltered; follows only the data (not filters, sorting or paging). */
	coreRows(): Row<TData>[] {
		void this.#data;
		return this.table.getCoreRowModel().rows;
	}

	/** Follows only the changes that cells cannot see in their row: new columns or meta. */
	cellsVersion(): number {
		return this.#version;
	}

	setData(data: TData[]): void {
		if (data === this.#data) return;
		this.#data = data;
		this.table.setOptions((current) => ({ ...current, data }));
		this.clampPage();
	}

	setMeta(meta: unknown): void {
		if (meta === this.table.options.meta) return;
		this.table.setOptions((current) => ({ ...current, meta: meta as object | undefined }));
		this.#version++;
	}

	setColumns(columns: ColumnDef<TData, unknown>[]): void {
		this.table.setOptions((current) => ({ ...current, columns: columns.map(withGroupingText) }));
		this.#collectOwnValues();
		this.#version++;
	}

	/** Replaces part of the state, as one change. */
	patch(part: Partial<TableState>): void {
		this.table.setState((current) => ({ ...current, ...part }));
	}

	/** Sets one part of a column's filter (the column filter goes when nothing is left of it). */
	setColumnFilter(columnId: string, part: Partial<ColumnFilterValue>): void {
		const filters = this.#state.columnFilters;
		const existing = filters.find((entry) => entry.id === columnId)?.value as ColumnFilterValue | undefined;
		const merged: ColumnFilterValue = { ...existing, ...part };
		for (const key of Object.keys(merged) as (keyof ColumnFilterValue)[]) if (merged[key] === undefined) delete merged[key];
		const others = filters.filter((entry) => entry.id !== columnId);
		const next = isEmptyFilter(merged) ? others : [...others, { id: columnId, value: merged }];
		this.patch({ columnFilters: next, pagination: { ...this.#state.pagination, pageIndex: 0 } });
	}

	columnFilter(columnId: string): ColumnFilterValue | undefined {
		return this.#state.columnFilters.find((entry) => entry.id === columnId)?.value as ColumnFilterValue | undefined;
	}

	/**
	 * Whether a column is drawn: visible and not one the rows are grouped by (each group row names
	 * that value already).
	 */
	isShown(columnId: string): boolean {
		const column = this.table.getColumn(columnId);
		return !!column && column.getIsVisible() && !column.getIsGrouped();
	}

	/** The cells of a row that are drawn. */
	shownCells(row: Row<TData>): Cell<TData, unknown>[] {
		return row.getVisibleCells().filter((cell) => !cell.column.getIsGrouped());
	}

	/**
	 * A group row's layout: its label spans the drawn columns before the first one that adds up
	 * its rows (a column with an `aggregationFn`); from there each drawn cell follows, a total
	 * under adding columns and nothing (null) under the others. Without such a column the label
	 * spans the whole row.
	 */
	groupRowLayout(row: Row<TData>): { labelSpan: number; cells: (Cell<TData, unknown> | null)[] } {
		const cells = this.shownCells(row);
		// every column has 'auto' unless its definition names one
		const adds = (cell: Cell<TData, unknown>) => (cell.column.columnDef.aggregationFn ?? 'auto') !== 'auto';
		const first = cells.findIndex(adds);
		if (first <= 0) return { labelSpan: cells.length, cells: [] };
		return { labelSpan: first, cells: cells.slice(first).map((cell) => (adds(cell) ? cell : null)) };
	}

	/** Keeps the page inside the rows after they shrink. */
	clampPage(): void {
		const pageCount = this.table.getPageCount();
		const { pageIndex } = this.#state.pagination;
		if (pageCount > 0 && pageIndex >= pageCount) {
			this.patch({ pagination: { ...this.#state.pagination, pageIndex: pageCount - 1 } });
		}
	}
}
