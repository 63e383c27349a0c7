import { describe, expect, it } from 'vitest';
import { activeTab, contractTabs } from './tabs';

describe('contract tabs', () => {
	it.each([
		['/o/p/contracts/c1/progressclaims', 'progressclaims'],
		['/o/p/contracts/c1/progressclaims/k9', 'progressclaims'],
		['/o/p/contracts/c1/variations/v2', 'variations'],
		['/o/p/contracts/c1/settings', 'settings'],
		['/o/p/contracts/c1/contractdetails', 'contractdetails'],
		['/o/p/contracts/c1', 'contractdetails']
	])('%s opens %s', (path, tab) => {
		expect(activeTab(path)).toBe(tab);
	});

	it('offers Settings only to the host', () => {
		expect(contractTabs(true)).toContain('settings');
		expect(contractTabs(false)).toEqual(['progressclaims', 'variations', 'contractdetails']);
	});
});
