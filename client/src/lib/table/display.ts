/**
 * How a cell value reads in filters, chips and exports: text as it is, numbers and booleans as
 * text, people by first and last name, other objects by `name`, anything else in its JSON form.
 */

function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null;
}

function namePart(value: unknown): string {
	return typeof value === 'string' ? value.trim() : '';
}

/** The text a single value shows as. Nothing (null, undefined) is the empty text. */
export function displayValue(value: unknown): string {
	if (value === null || value === undefined) return '';
	if (typeof value === 'string') return value;
	if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
	if (value instanceof Date) return Number.isNaN(value.getTime()) ? '' : value.toISOString();
	if (isRecord(value)) {
		if (typeof value.name === 'string' && value.name !== '') return value.name;
		const person = [namePart(value.firstName), namePart(value.lastName)].filter(Boolean).join(' ');
		if (person) return person;
	}
	try {
		return JSON.stringify(value) ?? '';
	} catch {
		return String(value);
	}
}

/**
 * The values a cell offers to a value filter. Arrays offer each element (a cell listing several
 * organisations can be found under each of them); empty values offer nothing.
 */
export function cellFilterValues(value: unknown): string[] {
	const values = Array.isArray(value) ? value : [value];
	return values.map(displayValue).filter((text) => text !== '');
}

export interface DistinctValue {
	value: string;
	count: number;
}

/** Each distinct value over the given cells' values with how many rows hold it, alphabetically. */
export function distinctValues(cellValues: Iterable<string[]>): DistinctValue[] {
	const counts = new Map<string, number>();
	for (const values of cellValues) {
		// a row counts once per value, even when a multi-valued cell repeats it
		for (const value of new Set(values)) counts.set(value, (counts.get(value) ?? 0) + 1);
	}
	return [...counts]
		.map(([value, count]) => ({ value, count }))
		.sort((a, b) => a.value.localeCompare(b.value, 'en-AU', { numeric: true, sensitivity: 'base' }));
}

/** "1 row", "2 rows": the noun takes an "s" unless the count is 1. */
export function plural(count: number, noun: string, pluralNoun = `${noun}s`): string {
	return `${count} ${count === 1 ? noun : pluralNoun}`;
}

/** The text of an active filter's chip: its values, its date range or its numeric range. */
export function filterChipText(
	entry: { values: string[]; range?: [number, number] },
	kind: 'values' | 'range' | 'date',
	format: { number?: (value: number) => string; date?: (iso: string) => string } = {}
): string {
	if (entry.range) {
		const number = format.number ?? ((value: number) => String(value));
		return `${number(entry.range[0])} – ${number(entry.range[1])}`;
	}
	if (kind === 'date') {
		const date = format.date ?? ((iso: string) => iso);
		const [start = '', end = ''] = entry.values;
		if (start && end) return `${date(start)} – ${date(end)}`;
		return start ? `from ${date(start)}` : `until ${date(end)}`;
	}
	const shown = entry.values.slice(0, 2).join(', ');
	return entry.values.length > 2 ? `${shown} +${entry.values.length - 2}` : shown;
}
