/**
 * The register table's column definitions are TanStack Table column definitions
 * (`ColumnDef<Row>` from `@tanstack/table-core`), with these conventions:
 *
 *   const columns: RegisterColumn<Person>[] = [
 *     { accessorKey: 'email', header: 'E-mail' },
 *     { id: 'name', accessorFn: (p) => `${p.firstName} ${p.lastName}`, header: 'Name',
 *       cell: ({ row }) => renderSnippet(nameCell, row.original) },
 *     { accessorKey: 'organisation', header: 'Organisation',
 *       meta: { label: 'Organisation', filterValues: (p) => p.organisations.map((o) => o.name) } },
 *     { accessorKey: 'size', header: 'Size', cell: ({ getValue }) => formatFileSize(getValue<number>()),
 *       meta: { formatRange: formatFileSize } },
 *     { id: 'actions', cell: ({ row, table }) => renderComponent(RowMenu, { person: row.original,
 *       meta: table.options.meta }), enableSorting: false, enableHiding: false, meta: { filter: false } }
 *   ];
 *
 * - `header`: a text, or a function of the header context returning what a cell may return.
 * - `footer`: the same as `header`; when any column has one the table ends with a footer row (the
 *   context's `table.getFilteredRowModel().rows` are the rows left after search and filters).
 * - `cell`: left out, the value shows by the display rules (`$lib/table/display`); a text or a
 *   number shows as text; `renderSnippet(snippet, argument)` renders a Svelte snippet and
 *   `renderComponent(Component, props)` a component. The cell context's `table.options.meta` is the
 *   table's `meta` prop (callbacks and lookups the cells need).
 * - Every column with an accessor can be sorted, grouped, hidden and filtered unless its
 *   definition says `enableSorting`, `enableGrouping`, `enableHiding` or `enableColumnFilter: false`.
 * - `meta` (`RegisterColumnMeta` below) names the column in menus, chooses the filter kind, gives
 *   display values for multi-valued cells and the export value.
 * - Rows are identified by their `id` field when they have one (the row selection map uses it),
 *   else by their index.
 */
import type { Snippet } from 'svelte';
import type { Column, ColumnDef, RowData } from '@tanstack/table-core';
import { formatFileSize } from '$lib/format';
import type { FilterKind } from '$lib/table/filters';

export interface RegisterColumnMeta<TData> {
	/** The column's name in the column, group and filter menus when its header is not text. */
	label?: string;
	/** The "Add Filter" kind; `false` leaves the column out of "Add Filter". Default: by id and first row. */
	filter?: FilterKind | false;
	/** The values a cell offers to value filters and text search (several for multi-valued cells). */
	filterValues?: (row: TData) => string[];
	/** Whether the header shows a text filter box (default: yes, except the date, size and count columns). */
	headerFilter?: boolean;
	/** How range bounds are written ("Select Range" on sizes shows "1.5 MB"). */
	formatRange?: (value: number) => string;
	/** The value exported to CSV and PDF instead of the cell's value. */
	exportValue?: (row: TData) => unknown;
	/** Classes for the column's header and body cells (width, alignment). */
	class?: string;
}

declare module '@tanstack/table-core' {
	// eslint-disable-next-line @typescript-eslint/no-unused-vars, @typescript-eslint/no-empty-object-type
	interface ColumnMeta<TData extends RowData, TValue> extends RegisterColumnMeta<TData> {}
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type RegisterColumn<TData> = ColumnDef<TData, any>;

/** One button of the bulk-action bar shown while rows are selected. */
export interface BulkAction<TData> {
	/** The button's label; a function gets the number of selected rows (see `plural`). */
	label: string | ((count: number) => string);
	icon?: Snippet;
	onClick: (rows: TData[]) => void;
	variant?: 'outline' | 'destructive';
	disabled?: boolean | ((rows: TData[]) => boolean);
}

/** How a column's range bounds are written: its own format, file sizes for `size`, else en-AU numbers. */
export function rangeFormat<TData>(column: Column<TData, unknown> | undefined): (value: number) => string {
	const own = column?.columnDef.meta?.formatRange;
	if (own) return own;
	if (column?.id === 'size') return formatFileSize;
	return (value) => value.toLocaleString('en-AU');
}
