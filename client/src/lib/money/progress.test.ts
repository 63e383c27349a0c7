import { describe, expect, it } from 'vitest';
import { money, moneyText } from './decimal';
import { claimProgress, percentOfContract, progressSegments, statusPercent } from './progress';

function bar(previous: string, claimed: string, assessed: string | null, contract: string) {
	return progressSegments({
		previouslyApproved: money(previous),
		claimed: money(claimed),
		assessed: assessed === null ? null : money(assessed),
		contractValue: money(contract)
	}).map((s) => [s.label, moneyText(s.amount), s.width, s.percentLabel]);
}

describe('claim progress bar', () => {
	it('draws previously approved, this claim and the remainder as shares of the contract', () => {
		expect(bar('200', '300', null, '1000')).toEqual([
			['Previously Approved', '200.00', 20, '20.0%'],
			['This Claim', '300.00', 30, '30.0%'],
			['Remainder', '500.00', 50, '50.0%']
		]);
	});

	it('shows an assessment that reduced the claim as Assessed plus the difference', () => {
		expect(bar('200', '300', '250', '1000')).toEqual([
			['Previously Approved', '200.00', 20, '20.0%'],
			['Assessed', '250.00', 25, '25.0%'],
			['Difference', '50.00', 5, '5.0%'],
			['Remainder', '500.00', 50, '50.0%']
		]);
		// An assessment above the claim is drawn as this claim, without a difference.
		expect(bar('200', '300', '350', '1000').map((s) => s[0])).toEqual(['Previously Approved', 'This Claim', 'Remainder']);
	});

	it('leaves out empty segments and draws nothing against a contract value of 0', () => {
		expect(bar('900', '300', null, '1000')).toEqual([
			['Previously Approved', '900.00', 90, '90.0%'],
			['This Claim', '300.00', 30, '30.0%']
		]);
		expect(bar('0', '300', null, '0')).toEqual([['This Claim', '300.00', 0, '0%']]);
	});

	it('labels shares exactly, with two decimals below one percent', () => {
		const cases: [string, string][] = [
			['0', '1000'],
			['2500', '1000000'],
			['1.25', '1000'],
			['123.50', '1000'],
			['333.33', '1000'],
			['12.34', '1000000']
		];
		expect(cases.map(([amount, contract]) => percentOfContract(money(amount), money(contract)))).toEqual([
			'0%',
			'0.25%',
			'0.13%',
			'12.4%',
			'33.3%',
			'0.00%'
		]);
	});

	it('takes previously approved in the claims table as what the claim adds to', () => {
		const figures = claimProgress(money('500'), money('300'), null, money('1000'));
		expect(moneyText(figures.previouslyApproved)).toBe('200.00');
		expect(moneyText(claimProgress(money('100'), money('300'), null, money('1000')).previouslyApproved)).toBe('0.00');
	});

	it('writes the contract status percentage with one decimal, or "-" without a value', () => {
		const rows: [string, string][] = [
			['412318.50', '1000000'],
			['1.25', '1000'],
			['0', '500'],
			['100', '0']
		];
		expect(rows.map(([approved, complete]) => statusPercent(money(approved), money(complete)))).toEqual(['41.2', '0.1', '0.0', '-']);
	});
});
