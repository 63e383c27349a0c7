/**
 * The register table's column filters. One column holds at most one filter value, which can carry
 * a text part (the search box or the header box), chosen values, a numeric range and a date range
 * at once; a row passes when it passes every part that is set.
 */
import { cellFilterValues, displayValue } from './display';

export type FilterKind = 'values' | 'range' | 'date';

/** Columns that are filtered by a date range however their first row looks. */
export const DATE_COLUMNS: readonly string[] = ['dateModified', 'revisionDate'];

/** Columns that get no text box in their header. */
export const NO_HEADER_FILTER: readonly string[] = ['dateModified', 'revisionDate', 'size', 'dateCreated', 'logoUrl', 'memberCount'];

export interface ColumnFilterValue {
	/** Case-insensitive text the cell must contain. */
	text?: string;
	/** The cell must hold at least one of these (display) values. */
	values?: string[];
	/** Inclusive numeric bounds. */
	range?: [number, number];
	/** ISO dates (or date-times); either end may be empty. The end day counts up to 23:59:59.999. */
	dates?: [string, string];
}

/** An "Add Filter" entry as the table reports and keeps it in the address. */
export interface FilterEntry {
	id: string;
	values: string[];
	range?: [number, number];
}

export function isEmptyFilter(filter: ColumnFilterValue | undefined): boolean {
	if (!filter) return true;
	return (
		!filter.text &&
		!(filter.values && filter.values.length > 0) &&
		!filter.range &&
		!(filter.dates && (filter.dates[0] !== '' || filter.dates[1] !== ''))
	);
}

const DATE_ONLY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A date-only text is a day on the local calendar; anything else is read as a time. */
function parseDay(text: string): Date | null {
	const day = DATE_ONLY.exec(text);
	const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(text);
	return Number.isNaN(date.getTime()) ? null : date;
}

/** Start of the start day and 23:59:59.999 of the end day, in milliseconds; NaN for an open end. */
export function dateBounds(dates: [string, string]): [number, number] {
	const start = dates[0] ? parseDay(dates[0]) : null;
	const end = dates[1] ? parseDay(dates[1]) : null;
	if (start) start.setHours(0, 0, 0, 0);
	if (end) end.setHours(23, 59, 59, 999);
	return [start ? start.getTime() : NaN, end ? end.getTime() : NaN];
}

function cellTime(value: unknown): number {
	if (value instanceof Date) return value.getTime();
	if (typeof value === 'string' && value !== '') return new Date(value).getTime();
	if (typeof value === 'number') return value;
	return NaN;
}

export function inDateRange(value: unknown, bounds: [number, number]): boolean {
	const time = cellTime(value);
	if (Number.isNaN(time)) return false;
	if (!Number.isNaN(bounds[0]) && time < bounds[0]) return false;
	if (!Number.isNaN(bounds[1]) && time > bounds[1]) return false;
	return true;
}

export function inRange(value: unknown, range: [number, number]): boolean {
	const number = typeof value === 'number' ? value : typeof value === 'string' && value.trim() !== '' ? Number(value) : NaN;
	return Number.isFinite(number) && number >= range[0] && number <= range[1];
}

/**
 * Whether one cell passes a column's filter. `values` are the display values the cell offers to a
 * value filter (the column may supply its own for multi-valued cells).
 */
export function passesFilter(value: unknown, filter: ColumnFilterValue, values: () => string[] = () => cellFilterValues(value)): boolean {
	if (filter.text) {
		const needle = filter.text.trim().toLowerCase();
		if (needle && !values().some((text) => text.toLowerCase().includes(needle)) && !displayValue(value).toLowerCase().includes(needle)) {
			return false;
		}
	}
	if (filter.values && filter.values.length > 0) {
		const wanted = filter.values;
		if (!values().some((text) => wanted.includes(text))) return false;
	}
	if (filter.range && !inRange(value, filter.range)) return false;
	if (filter.dates && !inDateRange(value, dateBounds(filter.dates))) return false;
	return true;
}

/** Which kind of "Add Filter" a column takes: by its declared kind, its id, then its first row. */
export function filterKind(columnId: string, firstValue: unknown, declared?: FilterKind): FilterKind {
	if (declared) return declared;
	if (DATE_COLUMNS.includes(columnId)) return 'date';
	if (typeof firstValue === 'number') return 'range';
	return 'values';
}

/** The slider's bounds: the smallest and largest number in the rows, or 0 and 100 without any. */
export function rangeBounds(values: Iterable<unknown>): [number, number] {
	let min = Infinity;
	let max = -Infinity;
	for (const value of values) {
		if (typeof value !== 'number' || !Number.isFinite(value)) continue;
		if (value < min) min = value;
		if (value > max) max = value;
	}
	return min === Infinity ? [0, 100] : [min, max];
}

/** The "Add Filter" entries of the column filters (text parts are the search's, not listed). */
export function filterEntries(filters: { id: string; value: unknown }[]): FilterEntry[] {
	const entries: FilterEntry[] = [];
	for (const { id, value } of filters) {
		const filter = value as ColumnFilterValue;
		if (filter.range) entries.push({ id, values: [], range: filter.range });
		else if (filter.dates) entries.push({ id, values: [...filter.dates] });
		else if (filter.values && filter.values.length > 0) entries.push({ id, values: filter.values });
	}
	return entries;
}
