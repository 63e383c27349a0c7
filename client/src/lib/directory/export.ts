/** "Export CSV" of the add-people screen: every candidate record as it came from the service. */

export const CANDIDATES_FILE = 'directory_users.csv';

/** Text a spreadsheet would run as a formula gets a leading apostrophe. */
const FORMULA_START = /^[=+\-@]/;

function quoted(text: string): string {
	const safe = FORMULA_START.test(text) ? `'${text}` : text;
	return `"${safe.replaceAll('"', '""')}"`;
}

function cell(value: unknown): string {
	if (value === null || value === undefined || value === '') return '';
	if (typeof value === 'string') return quoted(value);
	if (typeof value === 'object') return quoted(JSON.stringify(value));
	return String(value);
}

/**
 * The header is the field names of the first record; each line holds a record's values in that
 * order. Text is quoted with inner quotes doubled (so commas, quotes and line breaks stay inside
 * their cell), and text that starts like a formula is kept from running; nested values are
 * written as quoted JSON. An empty list gives no text.
 */
export function candidatesCsv(records: readonly Record<string, unknown>[]): string {
	const first = records[0];
	if (!first) return '';
	const fields = Object.keys(first);
	const lines = [fields.join(','), ...records.map((record) => fields.map((field) => cell(record[field])).join(','))];
	return lines.join('\n');
}
