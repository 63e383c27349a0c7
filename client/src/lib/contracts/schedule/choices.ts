/** The entries of the editor's dialogs: cost codes, cost types, tax rates, budget codes and positions. */
import { budgetCodeText, parseBudgetCode } from '$lib/money';
import type { CostCode, CostType, ScheduleItem, TaxRate } from './types';
import type { ScheduleTree } from './tree';

/** "{code} - {name}", indented by level (the shallowest level given is not indented). */
export function costCodeOptions(costCodes: readonly CostCode[]): { value: string; label: string; depth: number }[] {
	const top = costCodes.length === 0 ? 0 : Math.min(...costCodes.map((code) => code.level ?? 0));
	return costCodes.map((code) => ({ value: code.code, label: `${code.code} - ${code.name}`, depth: Math.max(0, (code.level ?? 0) - top) }));
}

export function costTypeOptions(costTypes: readonly CostType[]): { value: string; label: string }[] {
	return costTypes.map((type) => ({ value: type.code, label: `${type.code} - ${type.name}` }));
}

/** "{name} ({rate}%)" */
export function taxRateLabel(rate: TaxRate): string {
	return `${rate.name} (${rate.rate}%)`;
}

/**
 * The dialog's starting cost code and cost type for a row's budget code, written with either
 * joiner ("01.01-LAB" or "01.01.LAB"); a part the lists do not hold starts empty.
 */
export function budgetCodeParts(
	budgetCode: string | null,
	costCodes: readonly CostCode[],
	costTypes: readonly CostType[]
): { costCode: string; costType: string } {
	const parts = budgetCode ? parseBudgetCode(budgetCode) : null;
	if (!parts) return { costCode: '', costType: '' };
	return {
		costCode: costCodes.some((code) => code.code === parts.costCode) ? parts.costCode : '',
		costType: costTypes.some((type) => type.code === parts.costType) ? parts.costType : ''
	};
}

/** The canonical budget code of the chosen parts, or null until both are chosen. */
export function composeBudgetCode(costCode: string, costType: string): string | null {
	return costCode && costType ? budgetCodeText({ costCode, costType }) : null;
}

/** The "Position" entries of a target section: before each remaining child, and at the end. */
export function positionOptions(tree: ScheduleTree, parentId: string | null, movingIds: ReadonlySet<string>): { value: string; label: string }[] {
	const nodes = (parentId === null ? tree.roots : (tree.byId.get(parentId)?.children ?? [])).filter((node) => !movingIds.has(node.item.id));
	const name = (item: ScheduleItem) => [item.itemNumber, item.description.trim()].filter(Boolean).join(' ') || 'Untitled';
	const options = nodes.map((node, index) => ({ value: String(index), label: index === 0 ? 'At the top' : `After ${name(nodes[index - 1]!.item)}` }));
	options.push({
		value: String(nodes.length),
		label: nodes.length === 0 ? 'At the top' : `At the end (after ${name(nodes[nodes.length - 1]!.item)})`
	});
	return options;
}
