/**
 * Budget codes are written "{costCode}-{costType}" ("01.01.01-LAB"), the form the service keeps.
 * Input may join the parts with a full stop too ("01.01.01.LAB"). Cost codes may contain full
 * stops and hyphens themselves, so the text splits at its last "-" or "."; cost type codes contain
 * neither.
 */
export interface BudgetCode {
	costCode: string;
	costType: string;
}

function trimmed(text: string): string {
	return text.replace(/^[ \t\r\n]+|[ \t\r\n]+$/g, '');
}

/** The two parts, each trimmed and not empty; null for text that does not split so. */
export function parseBudgetCode(text: string): BudgetCode | null {
	const clean = trimmed(text);
	const split = Math.max(clean.lastIndexOf('-'), clean.lastIndexOf('.'));
	if (split < 0) return null;
	const code = { costCode: trimmed(clean.slice(0, split)), costType: trimmed(clean.slice(split + 1)) };
	return code.costCode && code.costType ? code : null;
}

/** The canonical text "{costCode}-{costType}". */
export function budgetCodeText(code: BudgetCode): string {
	return `${code.costCode}-${code.costType}`;
}
