import { describe, expect, it } from 'vitest';
import { nextRevision } from './revision';

describe('nextRevision', () => {
	it.each([
		['0', '1'],
		['9', '10'],
		['09', '10'],
		['99999999999999999999', '100000000000000000000'],
		['A', 'B'],
		['AB', 'AC'],
		['Z', 'AA'],
		['AZ', 'BA'],
		['ZZ', 'AAA'],
		['1A', '1B'],
		['1Z', '2A'],
		['9Z', '10A'],
		['1AZ', '1BA'],
		['1ZZ', '1AAA'],
		['12AB', '12AC'],
		['', 'A'],
		['P1', 'P1A'],
		['a', 'aA'],
		['1a', '1aA'],
		['A1', 'A1A']
	])('%j → %j', (current, next) => {
		expect(nextRevision(current)).toBe(next);
	});
});
