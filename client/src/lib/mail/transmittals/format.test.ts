import { describe, expect, it } from 'vitest';
import { transmittalCalls } from './api';
import { formatTransmittalDate, mailTypeFilterLabel, transmittalsSearch } from './format';

describe('transmittal dates', () => {
	const today = new Date(2026, 0, 9);
	it.each([
		['a mail of 5 March 2026', new Date(2026, 2, 5, 14, 30).toISOString(), '05-Mar-2026'],
		['the last day of the year', new Date(2025, 11, 31, 23, 59).toISOString(), '31-Dec-2025'],
		['a date without a time', '2026-11-20T00:00:00', '20-Nov-2026'],
		['an unknown mail: today', null, '09-Jan-2026'],
		['an unreadable date: today', 'soon', '09-Jan-2026']
	])('%s', (_case, value, expected) => {
		expect(formatTransmittalDate(value, today)).toBe(expected);
	});
});

describe('mail type filter', () => {
	const types = [
		{ id: 't1', name: 'RFI' },
		{ id: 't2', name: 'Transmittal' }
	];
	it.each([
		[[], 'All Mail Types'],
		[['t2'], 'Transmittal'],
		[['t1', 't2'], '2 selected']
	])('%j reads %s', (selected, expected) => {
		expect(mailTypeFilterLabel(selected, types)).toBe(expected);
	});

	it('writes the chosen types comma-joined and removes the key when none is left', () => {
		const current = new URLSearchParams('organisation=o1');
		expect(transmittalsSearch(current, { mailTypes: ['t1', 't2'] })).toBe('?organisation=o1&mailTypes=t1,t2');
		expect(transmittalsSearch(new URLSearchParams('organisation=o1&mailTypes=t1'), { mailTypes: [] })).toBe('?organisation=o1');
		expect(transmittalsSearch(new URLSearchParams('mailTypes=t1'), { organisation: 'o2' })).toBe('?mailTypes=t1&organisation=o2');
		expect(transmittalsSearch(new URLSearchParams(), { mailTypes: [] })).toBe('');
	});

	it('the page data request carries the page keys that are set', async () => {
		const asked: string[] = [];
		const calls = transmittalCalls(async (path) => {
			asked.push(path);
			return new Response(JSON.stringify({ success: true }), { status: 200 });
		});
		const first = await calls.page('o', 'p', { organisation: 'o2', mailTypes: 't1,t2' });
		await calls.page('o', 'p', { organisation: '', mailTypes: undefined });
		expect(asked).toEqual(['/api/project/o/p/documents/transmittals?organisation=o2&mailTypes=t1%2Ct2', '/api/project/o/p/documents/transmittals']);
		// An answer that leaves lists out still gives the page empty lists.
		expect(first).toMatchObject({ ok: true, data: { availableOrganisations: [], transmittals: [], selectedOrganisationId: null } });
	});
});
