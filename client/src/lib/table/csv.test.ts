import { describe, expect, it } from 'vitest';
import { csvField, toCsv } from './csv';

describe('CSV export', () => {
	it.each([
		['plain', 'plain'],
		['a, b', '"a, b"'],
		// a comma and a quote together: the row must still read back as one field
		['say "hi", then go', '"say ""hi"", then go"'],
		['5" pipe', '"5"" pipe"'],
		['two\nlines', '"two\nlines"'],
		['carriage\rreturn', '"carriage\rreturn"'],
		['', ''],
		[null, ''],
		[undefined, ''],
		[42, '42'],
		[-3.5, '-3.5'],
		[true, 'true'],
		[{ name: 'Acme' }, '"{""name"":""Acme""}"'],
		[['a', 'b'], '"[""a"",""b""]"']
	])('writes %j as %s', (value, field) => {
		expect(csvField(value)).toBe(field);
	});

	it.each([
		['=SUM(A1:A9)', `"'=SUM(A1:A9)"`],
		['+61 2 9999 0000', `"'+61 2 9999 0000"`],
		['-1+2', `"'-1+2"`],
		['@cmd', `"'@cmd"`],
		['=HYPERLINK("http://x", "y")', `"'=HYPERLINK(""http://x"", ""y"")"`]
	])('neutralises the formula %s', (value, field) => {
		expect(csvField(value)).toBe(field);
	});

	it('writes a header of column ids and a line per row', () => {
		const csv = toCsv(
			['name', 'organisation', 'size'],
			[
				['Plan, level 1', { name: 'Smith "Bros"' }, 1024],
				['=cmd', null, -1]
			]
		);
		expect(csv.split('\r\n')).toEqual(['name,organisation,size', '"Plan, level 1","{""name"":""Smith \\""Bros\\""""}",1024', `"'=cmd",,-1`]);
	});
});
