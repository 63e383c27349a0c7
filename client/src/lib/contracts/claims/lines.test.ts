import { describe, expect, it } from 'vitest';
import { decimal, enterPercentage, money, moneyText, type RetentionConfig } from '$lib/money';
import { claimLine, claimRow, type ClaimRow } from './api';
import {
	approveBlocker,
	justificationsMissing,
	lineAssessments,
	lineUpdates,
	loadItems,
	retentionByItem,
	sums,
	tableRows,
	type ItemState
} from './lines';

const row = (fields: Record<string, unknown>): ClaimRow => claimRow.parse({ type: 'item', description: '', ...fields });

// Contract works: section A (order 2) holding item a1 and subsection A.1 with a2; item b at the top (order 1).
const works = [
	row({ id: 'A', type: 'section', description: 'Structure', order: 2, level: 0 }),
	row({
		id: 'a2',
		parentId: 'A1',
		level: 2,
		order: 1,
		lineId: 'L-a2',
		description: 'Slab',
		whenComplete: 1000,
		previouslyApproved: 200,
		currentClaim: 100,
		rate: 50
	}),
	row({ id: 'A1', type: 'section', parentId: 'A', level: 1, order: '2', description: 'Level 1' }),
	row({ id: 'a1', parentId: 'A', level: 1, order: 1, lineId: 'L-a1', description: 'Footings', whenComplete: 2000, currentClaim: 500 }),
	row({ id: 'b', level: 0, order: 1, lineId: 'L-b', description: '', budgetCode: '01-LAB', whenComplete: 300 })
];
// Variations numbered "V10" and "V2": number order puts V2 first.
const variations = [
	row({ id: 'v10', lineId: 'L-v10', variationId: 'x', variationNumber: 'V10', variationTitle: 'Extra', whenComplete: 400, currentClaim: 40 }),
	row({ id: 'v2', lineId: 'L-v2', variationId: 'y', variationNumber: 'V2', variationTitle: 'Credit', whenComplete: 100 })
];
const records = [claimLine.parse({ id: 'L-a1', assessedAmountThisClaim: 300 })];

describe('claim lines table', () => {
	it('draws the schedule in tree order, variations by number, with subtotals', () => {
		const rows = tableRows(works, variations, new Set());
		expect(rows.map((r) => r.key)).toEqual([
			'group:works',
			'b',
			'A',
			'a1',
			'A1',
			'a2',
			'subtotal:works',
			'group:variations',
			'variation:y',
			'v2',
			'variation:x',
			'v10',
			'subtotal:variations'
		]);
		const section = rows.find((r) => r.key === 'A');
		expect(section?.kind === 'section' && section.itemIds).toEqual(['a1', 'a2']);
	});

	it('hides what is under a collapsed section or variation', () => {
		const keys = tableRows(works, variations, new Set(['A1', 'variation:x'])).map((r) => r.key);
		expect(keys).toContain('A1');
		expect(keys).not.toContain('a2');
		expect(keys).toContain('variation:x');
		expect(keys).not.toContain('v10');
		expect(tableRows(works, variations, new Set(['A'])).map((r) => r.key)).not.toContain('A1');
	});

	it('sums sections recursively and counts assessments in the assessed figure', () => {
		const items = loadItems(works, variations, records);
		const none = new Map();
		const section = sums(['a1', 'a2'], items, none);
		expect([section.whenComplete, section.previouslyApproved, section.currentClaim, section.claimedToDate].map(moneyText)).toEqual([
			'3000.00',
			'200.00',
			'600.00',
			'800.00'
		]);
		expect(section.percentageComplete.toFixed(2)).toBe('26.67');
		// a1 was assessed at 300 against 500 claimed; a2 counts its claim of 100.
		expect(moneyText(section.assessed)).toBe('400.00');
	});
});

const config = (fields: Partial<RetentionConfig>): RetentionConfig => ({
	basis: null,
	initialRate: decimal('0'),
	maxValue: null,
	variationBasis: null,
	variationInitialRate: decimal('0'),
	variationMaxValue: null,
	tiers: [],
	...fields
});

describe('claim line retention', () => {
	it('walks the lines in table order against the contract-wide cap, assessed amounts counting', () => {
		const items = loadItems(works, variations, records);
		// 10 % up to 5 % of a 10,000 contract (500), of which 470 is already held elsewhere: 30 left.
		// b claims nothing; a1 is assessed at 300 (30 due, all of what is left); a2 gets nothing more.
		const retention = retentionByItem(
			items,
			config({ basis: 'max_value', initialRate: decimal('10'), maxValue: decimal('5') }),
			money('10000'),
			money('470')
		);
		expect(['b', 'a1', 'a2', 'v2', 'v10'].map((id) => moneyText(retention.get(id)!))).toEqual(['0.00', '30.00', '0.00', '0.00', '0.00']);
	});
});

function edit(items: Map<string, ItemState>, id: string, change: (item: ItemState) => ItemState) {
	items.set(id, change(items.get(id)!));
}

describe('what the claim page sends', () => {
	it('sends every line with its exact figures', () => {
		const items = loadItems(works, variations, records);
		edit(items, 'a2', (i) => ({ ...i, line: enterPercentage(i.line, 'total', decimal('120')) }));
		const updates = lineUpdates(items);
		expect(updates.map((u) => u.lineId)).toEqual(['L-b', 'L-a1', 'L-a2', 'L-v2', 'L-v10']);
		expect(updates.find((u) => u.lineId === 'L-a2')).toEqual({ lineId: 'L-a2', percentageComplete: 100, claimedToDate: 1000, currentClaim: 800 });
	});

	it('sends assessed lines only, naming the reduction or its justification', () => {
		const items = loadItems(works, variations, records);
		// a1 is reduced (300 of 500) without a justification; v10 is confirmed at its claim.
		edit(items, 'v10', (i) => ({ ...i, assessment: { ...i.assessment, edited: true } }));
		expect(justificationsMissing(items)).toEqual(['Footings requires justification']);
		expect(lineAssessments(items)).toEqual([
			{ lineId: 'L-a1', assessedQuantity: null, assessedRate: 0, assessedAmountThisClaim: 300, assessmentExplanation: 'Assessment reduced' },
			{ lineId: 'L-v10', assessedQuantity: null, assessedRate: 0, assessedAmountThisClaim: 40, assessmentExplanation: 'Assessment amount confirmed' }
		]);
		edit(items, 'a1', (i) => ({
			...i,
			row: {
				...i.row,
				justifications: [{ id: 'j', kind: null, text: 'Rework', justificationText: null, files: [], createdBy: null, dateCreated: null }]
			}
		}));
		expect(justificationsMissing(items)).toEqual([]);
		expect(lineAssessments(items)[0]?.assessmentExplanation).toBe('Rework');
	});

	it('names a line without a description by its budget code, a variation line with its number', () => {
		const items = loadItems(works, variations, []);
		edit(items, 'b', (i) => ({
			...i,
			line: { ...i.line, currentClaim: money('10') },
			assessment: { ...i.assessment, amount: money('5'), edited: true }
		}));
		edit(items, 'v10', (i) => ({ ...i, assessment: { ...i.assessment, amount: money('1'), edited: true } }));
		expect(justificationsMissing(items)).toEqual(['01-LAB requires justification', 'V10: Line requires justification']);
	});
});

describe('approve button tip', () => {
	it.each([
		[0, 0, 0, null],
		[2, 0, 0, 'Assessment Justification is yet to be added'],
		[0, 1, 0, '1 required compliance document(s) is missing'],
		[0, 0, 2, '2 compliance document(s) need verification'],
		[0, 2, 1, '2 required compliance document(s) are missing and 1 needs verification'],
		[1, 0, 1, 'Assessment Justification is yet to be added and 1 compliance document(s) needs verification']
	])('%i missing justifications, %i missing and %i unverified documents', (justifications, missing, unverified, tip) => {
		expect(approveBlocker(justifications, missing, unverified)).toBe(tip);
	});
});
