/**
 * The claim page's lines: the schedule as a tree in two groups (contract works, and variation
 * works under one header per variation), the live figures of each item while the claimant edits
 * or the host assesses, section and group subtotals, retention, and what is sent on save.
 * The arithmetic of single lines is $lib/money's; this module puts the rows together.
 */
import type Big from 'big.js';
import {
	claimRetention,
	claimTotals,
	freshLine,
	initialAssessment,
	lineFlags,
	needsJustification,
	percentage,
	zero,
	LINE_FLAG_TEXT,
	type Assessment,
	type ClaimLine,
	type LineFlags,
	type RetentionConfig
} from '$lib/money';
import type { ClaimLineRecord, ClaimRow, LineAssessment, LineUpdate } from './api';

export type Group = 'works' | 'variations';

/** One claimable item of the claim: its schedule row and its figures. */
export interface ItemState {
	row: ClaimRow;
	group: Group;
	line: ClaimLine;
	assessment: Assessment;
	/** The stored line, when the item maps to one. */
	record: ClaimLineRecord | null;
}

/** A row of the table as drawn: a group or variation header, a section, an item or a subtotal. */
export type TableRow =
	| { kind: 'group'; key: string; group: Group; label: string }
	| { kind: 'variation'; key: string; label: string; itemIds: string[]; depth: number }
	| { kind: 'section'; key: string; row: ClaimRow; itemIds: string[]; depth: number; expanded: boolean }
	| { kind: 'item'; key: string; id: string; depth: number }
	| { kind: 'subtotal'; key: string; label: string; itemIds: string[] };

function stored(row: ClaimRow, records: Map<string, ClaimLineRecord>): ClaimLineRecord | null {
	return row.lineId ? (records.get(row.lineId) ?? null) : null;
}

/** The figures of an item as the page loads it: the stored claim, the stored assessment. */
export function itemFromRow(row: ClaimRow, group: Group, record: ClaimLineRecord | null): ItemState {
	const base = freshLine(row.whenComplete, row.previouslyApproved, row.rate, group === 'variations');
	const line: ClaimLine = {
		...base,
		currentClaim: row.currentClaim,
		claimedToDate: row.previouslyApproved.plus(row.currentClaim),
		percentageComplete: percentage(row.previouslyApproved.plus(row.currentClaim), row.whenComplete)
	};
	const assessment = initialAssessment(line, record?.assessedAmountThisClaim ?? null, record?.assessedQuantity ?? null);
	return { row, group, line, assessment, record };
}

/** Every item of both groups, keyed by row id, in table order. */
export function loadItems(scheduleItems: ClaimRow[], variationItems: ClaimRow[], lines: ClaimLineRecord[]): Map<string, ItemState> {
	const records = new Map(lines.map((l) => [l.id, l]));
	const items = new Map<string, ItemState>();
	for (const row of tree(scheduleItems)) if (row.type === 'item') items.set(row.id, itemFromRow(row, 'works', stored(row, records)));
	for (const { rows } of variationGroups(variationItems))
		for (const row of tree(rows)) if (row.type === 'item') items.set(row.id, itemFromRow(row, 'variations', stored(row, records)));
	return items;
}

const byOrder = (a: ClaimRow, b: ClaimRow) => a.order - b.order || a.itemNumber.localeCompare(b.itemNumber, undefined, { numeric: true });

/** Rows in tree order: each parent followed by its children, siblings by their order. */
export function tree(rows: ClaimRow[]): ClaimRow[] {
	const ids = new Set(rows.map((r) => r.id));
	const children = new Map<string | null, ClaimRow[]>();
	for (const row of rows) {
		// A row whose parent is not in the list is shown at the top.
		const parent = row.parentId && ids.has(row.parentId) ? row.parentId : null;
		children.set(parent, [...(children.get(parent) ?? []), row]);
	}
	const out: ClaimRow[] = [];
	const seen = new Set<string>();
	const walk = (parent: string | null) => {
		for (const row of [...(children.get(parent) ?? [])].sort(byOrder)) {
			if (seen.has(row.id)) continue;
			seen.add(row.id);
			out.push(row);
			walk(row.id);
		}
	};
	walk(null);
	return out;
}

export interface VariationGroup {
	variationId: string;
	label: string;
	rows: ClaimRow[];
}

/** Variation rows under one header per variation, by variation number with numbers compared as numbers. */
export function variationGroups(rows: ClaimRow[]): VariationGroup[] {
	const groups = new Map<string, VariationGroup & { number: string }>();
	for (const row of rows) {
		const key = row.variationId ?? '';
		let group = groups.get(key);
		if (!group) {
			const number = row.variationNumber ?? '';
			const label = [number, row.variationTitle].filter(Boolean).join(': ') || 'Variation';
			group = { variationId: key, number, label, rows: [] };
			groups.set(key, group);
		}
		group.rows.push(row);
	}
	return [...groups.values()]
		.sort((a, b) => a.number.localeCompare(b.number, undefined, { numeric: true, sensitivity: 'base' }))
		.map(({ variationId, label, rows: members }) => ({ variationId, label, rows: members }));
}

/** The ids of the items under a section, at any depth. */
function itemsUnder(sectionId: string, rows: ClaimRow[]): string[] {
	const kids = rows.filter((r) => r.parentId === sectionId).sort(byOrder);
	return kids.flatMap((r) => (r.type === 'item' ? [r.id] : itemsUnder(r.id, rows)));
}

/**
 * The rows to draw. Collapsed sections hide what is under them; `collapsed` holds the keys of
 * collapsed sections and variation headers.
 */
export function tableRows(scheduleItems: ClaimRow[], variationItems: ClaimRow[], collapsed: ReadonlySet<string>): TableRow[] {
	const out: TableRow[] = [];
	const addTree = (rows: ClaimRow[], baseDepth: number, hiddenFrom: boolean) => {
		const hidden = new Set<string>();
		for (const row of tree(rows)) {
			const parentHidden = row.parentId !== null && row.parentId !== undefined && hidden.has(row.parentId);
			if (parentHidden || hiddenFrom) {
				hidden.add(row.id);
				continue;
			}
			const depth = baseDepth + row.level;
			if (row.type === 'section') {
				const expanded = !collapsed.has(row.id);
				out.push({ kind: 'section', key: row.id, row, itemIds: itemsUnder(row.id, rows), depth, expanded });
				if (!expanded) hidden.add(row.id);
			} else {
				out.push({ kind: 'item', key: row.id, id: row.id, depth });
			}
		}
	};
	if (scheduleItems.length) {
		out.push({ kind: 'group', key: 'group:works', group: 'works', label: 'Contract Works' });
		addTree(scheduleItems, 0, false);
		const ids = tree(scheduleItems)
			.filter((r) => r.type === 'item')
			.map((r) => r.id);
		out.push({ kind: 'subtotal', key: 'subtotal:works', label: 'Contract Works Subtotal', itemIds: ids });
	}
	const groups = variationGroups(variationItems);
	if (groups.length) {
		out.push({ kind: 'group', key: 'group:variations', group: 'variations', label: 'Variation Works' });
		const all: string[] = [];
		for (const group of groups) {
			const key = `variation:${group.variationId}`;
			const ids = tree(group.rows)
				.filter((r) => r.type === 'item')
				.map((r) => r.id);
			all.push(...ids);
			out.push({ kind: 'variation', key, label: group.label, itemIds: ids, depth: 0 });
			addTree(group.rows, 1, collapsed.has(key));
		}
		out.push({ kind: 'subtotal', key: 'subtotal:variations', label: 'Variation Works Subtotal', itemIds: all });
	}
	return out;
}

/** The keys of every section and variation header, to collapse all at once. */
export function sectionKeys(rows: TableRow[]): string[] {
	return rows.filter((r) => r.kind === 'section' || r.kind === 'variation').map((r) => r.key);
}

/** What this claim counts for an item: the assessed amount when it was assessed, else the current claim. */
export const thisClaimOf = (item: ItemState): Big => (item.assessment.edited ? item.assessment.amount : item.line.currentClaim);

/** The retention of each item, walking the items in table order. */
export function retentionByItem(items: Map<string, ItemState>, config: RetentionConfig, totalContractValue: Big, heldBefore: Big): Map<string, Big> {
	const list = [...items.values()];
	const figures = claimRetention(
		list.map((item) => ({ previouslyApproved: item.line.previouslyApproved, thisClaim: thisClaimOf(item), variation: item.group === 'variations' })),
		config,
		totalContractValue,
		heldBefore
	);
	return new Map(list.map((item, i) => [item.row.id, figures[i]!]));
}

export interface Sums {
	whenComplete: Big;
	previouslyApproved: Big;
	currentClaim: Big;
	claimedToDate: Big;
	percentageComplete: Big;
	/** Assessed amounts this claim (items without an assessment count their current claim). */
	assessed: Big;
	retention: Big;
}

/** The subtotals of a set of items. */
export function sums(ids: readonly string[], items: Map<string, ItemState>, retention: Map<string, Big>): Sums {
	const chosen = ids.map((id) => items.get(id)).filter((i): i is ItemState => i !== undefined);
	const totals = claimTotals(
		chosen.map((i) => ({
			whenComplete: i.line.whenComplete,
			previouslyApproved: i.line.previouslyApproved,
			currentClaim: i.line.currentClaim,
			assessed: i.assessment.edited ? i.assessment.amount : null
		}))
	);
	return {
		whenComplete: totals.whenComplete,
		previouslyApproved: totals.previouslyApproved,
		currentClaim: totals.currentClaim,
		claimedToDate: totals.claimedToDate,
		percentageComplete: totals.percentageComplete,
		assessed: chosen.reduce((sum, i) => sum.plus(i.assessment.amount), zero()),
		retention: chosen.reduce((sum, i) => sum.plus(retention.get(i.row.id) ?? zero()), zero())
	};
}

/** The texts of the rules an item's claim breaks. */
export function flagTexts(item: ItemState): string[] {
	const flags = lineFlags(item.line);
	return (Object.keys(flags) as (keyof LineFlags)[]).filter((key) => flags[key]).map((key) => LINE_FLAG_TEXT[key]);
}

/** Line numbers to send: exact figures as JSON numbers (at most two places each). */
const num = (value: Big) => Number(value.toFixed());

/** Every item with a line, as "update-lines" sends it. */
export function lineUpdates(items: Map<string, ItemState>): LineUpdate[] {
	return [...items.values()]
		.filter((i) => i.row.lineId)
		.map((i) => ({
			lineId: i.row.lineId!,
			percentageComplete: num(i.line.percentageComplete),
			claimedToDate: num(i.line.claimedToDate),
			currentClaim: num(i.line.currentClaim)
		}));
}

/** The name a line goes by in messages: its description, else its budget code, else "Line". */
export function lineName(item: ItemState): string {
	const name = item.row.description.trim() || item.row.budgetCode?.trim() || 'Line';
	return item.group === 'variations' && item.row.variationNumber ? `${item.row.variationNumber}: ${name}` : name;
}

/** An assessed amount below the claim without a written justification. */
export function lacksJustification(item: ItemState): boolean {
	return item.assessment.edited && needsJustification(item.line, item.assessment) && item.row.justifications.length === 0;
}

/** "{name} requires justification" for every such line. */
export function justificationsMissing(items: Map<string, ItemState>): string[] {
	return [...items.values()].filter(lacksJustification).map((i) => `${lineName(i)} requires justification`);
}

/** The lines the host assessed on this visit or before, as the assessment is saved. */
export function lineAssessments(items: Map<string, ItemState>): LineAssessment[] {
	return [...items.values()]
		.filter((i) => i.row.lineId && i.assessment.edited)
		.map((i) => {
			const rate = i.line.rate ?? zero();
			const latest = i.row.justifications.at(-1);
			const reduced = needsJustification(i.line, i.assessment);
			return {
				lineId: i.row.lineId!,
				assessedQuantity: rate.gt(0) ? num(i.assessment.quantity) : null,
				assessedRate: num(rate),
				assessedAmountThisClaim: num(i.assessment.amount),
				assessmentExplanation: latest?.justificationText || latest?.text || (reduced ? 'Assessment reduced' : 'Assessment amount confirmed')
			};
		});
}

/**
 * The tip of the disabled Approve button, or null while it may be used. Compliance documents are
 * counted by their own tab; without one, only justifications hold approval back.
 */
export function approveBlocker(missingJustifications: number, missingDocuments = 0, unverifiedDocuments = 0): string | null {
	const parts: string[] = [];
	if (missingDocuments > 0) parts.push(`${missingDocuments} required compliance document(s) ${missingDocuments === 1 ? 'is' : 'are'} missing`);
	if (unverifiedDocuments > 0) {
		const verb = unverifiedDocuments === 1 ? 'needs' : 'need';
		parts.push(parts.length ? `${unverifiedDocuments} ${verb} verification` : `${unverifiedDocuments} compliance document(s) ${verb} verification`);
	}
	const compliance = parts.join(' and ');
	if (missingJustifications > 0)
		return compliance ? `Assessment Justification is yet to be added and ${compliance}` : 'Assessment Justification is yet to be added';
	return compliance || null;
}
