/**
 * The register table's view in the page address: `search`, `filter_<columnId>`, `page` (1-based)
 * and `size`. Read once when a table first shows; written in place (no new history entry).
 */
import type { FilterEntry, FilterKind } from './filters';

export const PAGE_SIZES: readonly number[] = [10, 20, 30, 40, 50];
export const DEFAULT_PAGE_SIZE = 20;
export const FILTER_PREFIX = 'filter_';

export interface TableQuery {
	search: string;
	filters: FilterEntry[];
	/** 1-based. */
	page: number;
	size: number;
}

/*
 * A filter's values are joined by commas. A value that holds a comma itself (an organisation
 * called "Smith, Jones Pty Ltd") has it written as "\," and a backslash as "\\", so it reads back
 * as one value; values without either are written as they are.
 */
function escapeValue(value: string): string {
	return value.replace(/\\/g, '\\\\').replace(/,/g, '\\,');
}

export function joinFilterValues(values: readonly string[]): string {
	return values.map(escapeValue).join(',');
}

export function splitFilterValues(text: string): string[] {
	const values: string[] = [];
	let current = '';
	for (let i = 0; i < text.length; i++) {
		const char = text[i];
		if (char === '\\' && i + 1 < text.length) {
			current += text[++i];
		} else if (char === ',') {
			values.push(current);
			current = '';
		} else {
			current += char;
		}
	}
	values.push(current);
	return values;
}

function positiveInteger(text: string | null): number | null {
	if (text === null || !/^\d+$/.test(text.trim())) return null;
	const value = Number(text);
	return Number.isSafeInteger(value) && value >= 1 ? value : null;
}

/**
 * The table's part of an address. `kindOf` tells each column's filter kind, or null for a column
 * the table does not have (its key is ignored). A two-part value on a range column is a range.
 */
export function readTableQuery(params: URLSearchParams, kindOf: (columnId: string) => FilterKind | null): TableQuery {
	const filters: FilterEntry[] = [];
	for (const [key, text] of params) {
		if (!key.startsWith(FILTER_PREFIX) || text === '') continue;
		const id = key.slice(FILTER_PREFIX.length);
		const kind = kindOf(id);
		if (!kind || filters.some((entry) => entry.id === id)) continue;
		const values = splitFilterValues(text);
		if (kind === 'range') {
			const [min, max] = values.map((part) => (part.trim() === '' ? NaN : Number(part)));
			if (values.length === 2 && Number.isFinite(min) && Number.isFinite(max)) {
				filters.push({ id, values: [], range: [Math.min(min!, max!), Math.max(min!, max!)] });
			}
		} else if (kind === 'date') {
			if (values.length === 2 && (values[0] || values[1])) filters.push({ id, values: [values[0]!, values[1]!] });
		} else {
			const chosen = values.filter((value) => value !== '');
			if (chosen.length > 0) filters.push({ id, values: chosen });
		}
	}
	const size = positiveInteger(params.get('size'));
	return {
		search: params.get('search') ?? '',
		filters,
		page: positiveInteger(params.get('page')) ?? 1,
		size: size !== null && PAGE_SIZES.includes(size) ? size : DEFAULT_PAGE_SIZE
	};
}

/** Sets or removes `search`; other keys stay. */
export function writeSearch(params: URLSearchParams, search: string): void {
	if (search) params.set('search', search);
	else params.delete('search');
}

/** Replaces every `filter_` key with the given entries; other keys stay. */
export function writeFilters(params: URLSearchParams, filters: readonly FilterEntry[]): void {
	for (const key of [...params.keys()]) if (key.startsWith(FILTER_PREFIX)) params.delete(key);
	for (const entry of filters) {
		const text = entry.range ? `${entry.range[0]},${entry.range[1]}` : joinFilterValues(entry.values);
		if (entry.range || entry.values.length > 0) params.set(FILTER_PREFIX + entry.id, text);
	}
}

/** Writes `page` (1-based) and `size`. */
export function writePaging(params: URLSearchParams, pageIndex: number, size: number): void {
	params.set('page', String(pageIndex + 1));
	params.set('size', String(size));
}
