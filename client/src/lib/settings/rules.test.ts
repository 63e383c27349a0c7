import { describe, expect, it } from 'vitest';
import { formatProjectValue, isValidDate, mailPrefixInput, projectInfoErrors, projectValueInput, retentionText, typedNameMatches } from './rules';

describe('project value field', () => {
	it('keeps only digits and points as typed', () => {
		expect(projectValueInput('12a3.4')).toBe('123.4');
		expect(projectValueInput('$ 1,234.50')).toBe('1234.50');
	});

	it.each([
		['1234.5', 'AUD', '$1,234.50'],
		['0', 'AUD', '$0.00'],
		['1234.567', 'AUD', '$1,234.57'],
		['1234.5', 'EUR', 'EUR\u00a01,234.50'],
		['1234.5', 'XYZ', '$1,234.50'],
		['1234.5', null, '$1,234.50'],
		['', 'AUD', '']
	])('%s in %s shows as %s', (digits, currency, shown) => {
		expect(formatProjectValue(digits, currency)).toBe(shown);
	});

	it('shows the symbol and the digits when the value cannot be formatted', () => {
		expect(formatProjectValue('1.2.3', 'GBP')).toBe('£ 1.2.3');
	});
});

describe('project information form', () => {
	const base = { name: 'Tower', projectStartDate: '2026-03-01', projectEndDate: '2026-03-01' };

	it('allows equal dates and blocks an end before the start on the end date', () => {
		expect(projectInfoErrors(base)).toEqual({});
		expect(projectInfoErrors({ ...base, projectEndDate: '2026-02-28' })).toEqual({ projectEndDate: 'End date cannot be before start date' });
		expect(projectInfoErrors({ ...base, projectStartDate: '', projectEndDate: '' })).toEqual({});
	});

	it('refuses dates that are not real and short names', () => {
		expect(projectInfoErrors({ ...base, projectStartDate: '2026-02-30' }).projectStartDate).toBe('Please select a valid date.');
		expect(projectInfoErrors({ ...base, projectEndDate: '1/3/2026' }).projectEndDate).toBe('Please select a valid date.');
		expect(projectInfoErrors({ ...base, name: ' T ' }).name).toBe('Project name must be at least 2 characters.');
		expect(isValidDate('2024-02-29')).toBe(true);
		expect(isValidDate('2023-02-29')).toBe(false);
	});
});

describe('confirmations', () => {
	it.each([
		['Acme Builders', true],
		['acme builders', false],
		['ACME BUILDERS', false],
		[' Acme Builders', false],
		['', false]
	])('typing "%s" for Acme Builders matches: %s', (typed, matches) => {
		expect(typedNameMatches(typed, 'Acme Builders')).toBe(matches);
	});

	it.each([
		[30, '30 days'],
		[1, '1 day'],
		[1.5, '1.5 days'],
		[0.5, '12 hours'],
		[1 / 24, '1 hour'],
		[null, '30 days']
	])('states a retention of %s days as "%s"', (days, text) => {
		expect(retentionText(days)).toBe(text);
	});

	it('upper-cases the mail prefix and keeps 8 characters', () => {
		expect(mailPrefixInput('proj-abcdef')).toBe('PROJ-ABC');
	});
});
