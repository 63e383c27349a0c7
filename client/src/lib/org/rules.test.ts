import { describe, expect, it } from 'vitest';
import { CURRENCIES, currencySymbol, DISCIPLINE_GROUP_NAMES, DISCIPLINES, disciplineLabel, TIME_ZONES, timeZoneDisplay } from './catalogues';
import {
	applicationStatusLabel,
	mailPrefixPreview,
	normaliseBusinessNumber,
	placeLine,
	validateBusinessNumber,
	validateOrganisationName,
	withoutEmpty
} from './rules';

describe('organisation form rules', () => {
	it.each([
		['12 345-678.9', '123456789'],
		['', ''],
		[null, ''],
		['  ABN 51.824 753-556 ', 'ABN51824753556']
	])('business number %j is sent as %j', (input, expected) => {
		expect(normaliseBusinessNumber(input)).toBe(expected);
	});

	it.each([
		['', 'ACME-RFI-001'],
		['   ', 'ACME-RFI-001'],
		[' xy ', 'XY-RFI-001']
	])('mail prefix %j previews as %s', (input, expected) => {
		expect(mailPrefixPreview(input)).toBe(expected);
	});

	it.each([
		['A', 'Organisation name must be at least 2 characters.'],
		['  A  ', 'Organisation name must be at least 2 characters.'],
		['Ab', null],
		['x'.repeat(50), null],
		['x'.repeat(51), 'Organisation name must be less than 50 characters.']
	])('name %j → %s', (name, message) => {
		expect(validateOrganisationName(name)).toBe(message);
	});

	it('limits the business number to 50 characters', () => {
		expect(validateBusinessNumber('1'.repeat(50))).toBeNull();
		expect(validateBusinessNumber('1'.repeat(51))).toBe('Business number must be less than 50 characters.');
	});

	it('joins the present parts of a place and leaves out empty body fields', () => {
		expect(placeLine({ city: 'Sydney', state: '', country: 'Australia' })).toBe('Sydney, Australia');
		expect(placeLine(null)).toBe('');
		expect(withoutEmpty({ projectCode: ' P-1 ', description: '  ', projectStartDate: undefined })).toEqual({ projectCode: 'P-1' });
	});

	it('names application states, showing unknown ones as they come', () => {
		expect(['pending', 'approved', 'rejected', 'revoked', 'on_hold'].map(applicationStatusLabel)).toEqual([
			'Pending',
			'Approved',
			'Rejected',
			'Revoked',
			'on_hold'
		]);
	});
});

describe('catalogues', () => {
	it('holds 63 disciplines in 8 groups, labelled in title case with three exceptions', () => {
		expect(DISCIPLINES).toHaveLength(63);
		expect(new Set(DISCIPLINES.map((d) => d.value)).size).toBe(63);
		expect(DISCIPLINE_GROUP_NAMES).toEqual([
			'Architecture & Design',
			'Engineering',
			'Construction & Management',
			'Cost & Commercial',
			'Specialist Consultants',
			'Client & Development',
			'Trades',
			'Other'
		]);
		expect(DISCIPLINES[0]).toEqual({ value: 'architect', label: 'Architect', group: 'Architecture & Design' });
		expect(DISCIPLINES.at(-1)).toEqual({ value: 'other', label: 'Other', group: 'Other' });
	});

	it.each([
		['interior_designer', 'Interior Designer'],
		['fire_protection_contractor', 'Fire Protection Contractor'],
		['bca_consultant', 'BCA Consultant'],
		['hvac_technician', 'HVAC Technician'],
		['lift_contractor', 'Lift/Elevator Contractor'],
		['rocket_scientist', 'rocket_scientist'],
		['', '']
	])('label of %j is %j', (value, label) => {
		expect(disciplineLabel(value)).toBe(label);
	});

	it('lists 14 currencies, with $ for an unknown code', () => {
		expect(CURRENCIES.map((c) => c.value).join(' ')).toBe('AUD USD EUR GBP JPY INR KRW RUB THB VND TRY CAD NZD SGD');
		expect(currencySymbol('GBP')).toBe('£');
		expect(currencySymbol('XYZ')).toBe('$');
	});

	it('lists 45 time zones ordered by offset, each a zone the platform knows', () => {
		expect(TIME_ZONES).toHaveLength(45);
		const minutes = TIME_ZONES.map(({ offset }) => (offset.startsWith('-') ? -1 : 1) * (Number(offset.slice(1, 3)) * 60 + Number(offset.slice(4))));
		expect(minutes).toEqual([...minutes].sort((a, b) => a - b));
		expect(minutes[0]).toBe(-600);
		expect(minutes.at(-1)).toBe(720);
		for (const zone of TIME_ZONES) expect(() => new Intl.DateTimeFormat('en-AU', { timeZone: zone.value })).not.toThrow();
		expect(timeZoneDisplay(TIME_ZONES.find((z) => z.value === 'Asia/Kolkata')!)).toBe('India Standard Time (Delhi) (+05:30)');
	});
});
