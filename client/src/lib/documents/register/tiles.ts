/** The tile view's own search, filters and grouping over the register rows. */
import type { RegisterRow } from '../api';

export type TileColumn = 'revision' | 'status' | 'discipline' | 'organisation' | 'type' | 'dateModified' | 'revisionDate' | 'size';

export const TILE_COLUMNS: { id: TileColumn; label: string; kind: 'values' | 'date' | 'range' }[] = [
	{ id: 'revision', label: 'Revision', kind: 'values' },
	{ id: 'status', label: 'Status', kind: 'values' },
	{ id: 'discipline', label: 'Discipline', kind: 'values' },
	{ id: 'organisation', label: 'Organisation', kind: 'values' },
	{ id: 'type', label: 'Type', kind: 'values' },
	{ id: 'dateModified', label: 'Date Modified', kind: 'date' },
	{ id: 'revisionDate', label: 'Revision Date', kind: 'date' },
	{ id: 'size', label: 'Size', kind: 'range' }
];

/** A column's filter: chosen values, an inclusive date range (yyyy-mm-dd) or a size range. */
export type TileFilter = { values: string[] } | { from: string; to: string } | { min: number | null; max: number | null };

export function tileSearchMatches(row: RegisterRow, text: string): boolean {
	const needle = text.trim().toLowerCase();
	if (!needle) return true;
	return [row.fileName, row.documentName, row.documentNumber].some((value) => value.toLowerCase().includes(needle));
}

/** The day of a date-time as yyyy-mm-dd in local time; "" for none. */
function dayOf(value: string | null | undefined): string {
	if (!value) return '';
	const date = new Date(value);
	if (Number.isNaN(date.getTime())) return '';
	const pad = (n: number) => String(n).padStart(2, '0');
	return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
}

export function passesTileFilter(row: RegisterRow, column: TileColumn, filter: TileFilter): boolean {
	if ('values' in filter) return filter.values.length === 0 || filter.values.includes(String(row[column] ?? ''));
	if ('from' in filter) {
		if (!filter.from && !filter.to) return true;
		const day = dayOf(row[column] as string | null | undefined);
		if (!day) return false;
		return (!filter.from || day >= filter.from) && (!filter.to || day <= filter.to);
	}
	if (filter.min === null && filter.max === null) return true;
	const size = row.size;
	if (typeof size !== 'number') return false;
	return (filter.min === null || size >= filter.min) && (filter.max === null || size <= filter.max);
}

export function filterTiles(rows: readonly RegisterRow[], search: string, filters: Partial<Record<TileColumn, TileFilter>>): RegisterRow[] {
	const active = Object.entries(filters) as [TileColumn, TileFilter][];
	return rows.filter((row) => tileSearchMatches(row, search) && active.every(([column, filter]) => passesTileFilter(row, column, filter)));
}

/** Buckets by the column's text value ("No Value" for empty ones), sorted by key. */
export function groupTiles(rows: readonly RegisterRow[], column: keyof RegisterRow): { key: string; rows: RegisterRow[] }[] {
	const buckets = new Map<string, RegisterRow[]>();
	for (const row of rows) {
		const raw = row[column];
		const key = raw === null || raw === undefined || raw === '' ? 'No Value' : String(raw);
		const bucket = buckets.get(key);
		if (bucket) bucket.push(row);
		else buckets.set(key, [row]);
	}
	return [...buckets.entries()].sort(([a], [b]) => a.localeCompare(b)).map(([key, list]) => ({ key, rows: list }));
}

/** A column's label: its header, else its id split before capitals with the first letter raised. */
export function columnLabel(id: string, header?: string): string {
	if (header) return header;
	const words = id.replace(/([A-Z])/g, ' $1').trim();
	return words.charAt(0).toUpperCase() + words.slice(1);
}
