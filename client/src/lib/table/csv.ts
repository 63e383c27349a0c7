/**
 * The table's CSV export: a header line of column ids, then a line per row. Text is written as it
 * is and quoted when it holds a comma, a double quote, a carriage return or a line feed, with inner
 * double quotes doubled; other values are written in their JSON form (quoted the same way when
 * that form needs it) and nothing as an empty field. Text that a spreadsheet would run as a
 * formula (starting with "=", "+", "-" or "@") gets a leading apostrophe and is quoted.
 */

const FORMULA_START = /^[=+\-@]/;

function quote(text: string): string {
	return `"${text.replace(/"/g, '""')}"`;
}

export function csvField(value: unknown): string {
	if (value === null || value === undefined) return '';
	if (typeof value === 'string') {
		if (FORMULA_START.test(value)) return quote(`'${value}`);
		return /[",\r\n]/.test(value) ? quote(value) : value;
	}
	const json = JSON.stringify(value);
	if (json === undefined) return '';
	return /[",\r\n]/.test(json) ? quote(json) : json;
}

export function toCsv(header: readonly string[], rows: Iterable<readonly unknown[]>): string {
	const lines = [header.map(csvField).join(',')];
	for (const row of rows) lines.push(row.map(csvField).join(','));
	return lines.join('\r\n');
}
