import { describe, expect, it } from 'vitest';
import { PERIOD_OPTION_COUNT, dayText, parseDay, periodOptions, suggestedStart } from './periods';

const day = (text: string) => parseDay(text)!;

describe('claim period options', () => {
	it('offers the suggested month and the twelve after it, each from its first to its last day', () => {
		const options = periodOptions('monthly', day('2026-12-16'));
		expect(options).toHaveLength(PERIOD_OPTION_COUNT);
		expect(options[0]).toMatchObject({ label: 'December 2026', start: '2026-12-01', end: '2026-12-31' });
		// A short month ends on its own last day; the thirteenth is the same month a year on.
		expect(options[2]).toMatchObject({ label: 'February 2027', start: '2027-02-01', end: '2027-02-28' });
		expect(options[12]).toMatchObject({ label: 'December 2027', start: '2027-12-01', end: '2027-12-31' });
		expect(new Set(options.map((o) => o.value)).size).toBe(PERIOD_OPTION_COUNT);
	});

	it('offers weeks from Monday to Sunday starting with the week of the suggested date', () => {
		// 16 December 2026 is a Wednesday; a Sunday belongs to the week that started the Monday before.
		for (const from of ['2026-12-16', '2026-12-20', '2026-12-14']) {
			const options = periodOptions('weekly', day(from));
			expect(options).toHaveLength(PERIOD_OPTION_COUNT);
			expect(options[0]).toMatchObject({ start: '2026-12-14', end: '2026-12-20', label: '14 Dec - 20 Dec 2026' });
		}
		const options = periodOptions('weekly', day('2026-12-16'));
		expect(options[3]).toMatchObject({ start: '2027-01-04', end: '2027-01-10', label: '4 Jan - 10 Jan 2027' });
		expect(options[12]).toMatchObject({ start: '2027-03-08', end: '2027-03-14' });
	});

	it('offers fortnights from the Monday of the suggested week, two weeks apart', () => {
		const options = periodOptions('fortnightly', day('2026-12-31'));
		expect(options).toHaveLength(PERIOD_OPTION_COUNT);
		expect(options[0]).toMatchObject({ start: '2026-12-28', end: '2027-01-10', label: '28 Dec - 10 Jan 2027' });
		expect(options[1]).toMatchObject({ start: '2027-01-11', end: '2027-01-24' });
		expect(options[12]).toMatchObject({ start: '2027-06-14', end: '2027-06-27' });
	});
});

describe('suggested claim start', () => {
	const today = new Date(2026, 11, 16, 15, 30);

	it('is today for the first claim', () => {
		expect(dayText(suggestedStart([], today))).toBe('2026-12-16');
	});

	it('is the day after the period end of the highest-numbered claim, across a month end', () => {
		const claims = [
			{ claimNumber: 3, periodEnd: '2026-11-30' },
			{ claimNumber: 1, periodEnd: '2027-05-31' },
			{ claimNumber: 2, periodEnd: '2026-10-31' }
		];
		expect(dayText(suggestedStart(claims, today))).toBe('2026-12-01');
	});

	it('falls back to today when the latest period end is not a calendar day', () => {
		expect(dayText(suggestedStart([{ claimNumber: 1, periodEnd: '2026-02-30' }], today))).toBe('2026-12-16');
	});
});
