import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { DAY_MS, QUOTATIONS, portraitUrl, quotationIndex, quotationOfTheDay } from './quotations';

describe('quotation of the day', () => {
	it('changes at midnight UTC and not before', () => {
		const midnight = Date.UTC(2026, 5, 10);
		expect(quotationIndex(midnight - 1)).toBe((quotationIndex(midnight) + 28) % 29);
		expect(quotationIndex(midnight + DAY_MS - 1)).toBe(quotationIndex(midnight));
		expect(quotationIndex(midnight + DAY_MS)).toBe((quotationIndex(midnight) + 1) % 29);
	});

	it('is day number modulo 29, also across 1 January', () => {
		expect(quotationIndex(0)).toBe(0);
		expect(quotationIndex(29 * DAY_MS)).toBe(0);
		const newYear = Date.UTC(2027, 0, 1);
		expect(quotationIndex(newYear)).toBe(Math.floor(newYear / DAY_MS) % 29);
		expect(quotationIndex(newYear)).toBe((quotationIndex(newYear - DAY_MS) + 1) % 29);
		expect(quotationOfTheDay(newYear)).toBe(QUOTATIONS[Math.floor(newYear / DAY_MS) % 29]);
	});
});

// vitest runs in the client folder
const STATIC_DIR = resolve(process.cwd(), 'static');

describe('quotation table', () => {
	it('has 29 entries over 20 portraits, and exactly one without an article', () => {
		expect(QUOTATIONS).toHaveLength(29);
		expect(new Set(QUOTATIONS.map((q) => q.avatar)).size).toBe(20);
		expect(QUOTATIONS.filter((q) => !q.wikipedia)).toHaveLength(1);
		for (const quotation of QUOTATIONS) {
			expect(quotation.text.trim()).not.toBe('');
			if (quotation.wikipedia) expect(quotation.wikipedia).toMatch(/^https:\/\/en\.wikipedia\.org\/wiki\/\S+$/);
			expect(existsSync(resolve(STATIC_DIR, `.${portraitUrl(quotation)}`))).toBe(true);
		}
	});
});
