/** Small rules of the organisation and project forms. */

/** Business numbers are compared without spaces, hyphens and full stops. */
export function normaliseBusinessNumber(value: string | null | undefined): string {
	return (value ?? '').replace(/[\s.-]/g, '');
}

export const MAIL_PREFIX_MAX = 10;

/** The mail reference example under the prefix field. */
export function mailPrefixPreview(input: string): string {
	const prefix = input.trim().toUpperCase() || 'ACME';
	return `${prefix}-RFI-001`;
}

export function validateOrganisationName(name: string): string | null {
	const trimmed = name.trim();
	if (trimmed.length < 2) return 'Organisation name must be at least 2 characters.';
	if (trimmed.length > 50) return 'Organisation name must be less than 50 characters.';
	return null;
}

export function validateBusinessNumber(value: string): string | null {
	return value.trim().length > 50 ? 'Business number must be less than 50 characters.' : null;
}

export function validateProjectName(name: string): string | null {
	const trimmed = name.trim();
	if (trimmed.length < 2) return 'Project name must be at least 2 characters.';
	if (trimmed.length > 50) return 'Project name must be less than 50 characters.';
	return null;
}

/** "Sydney, NSW, Australia": the parts of an address that are present. */
export function placeLine(address: { city?: string | null; state?: string | null; country?: string | null } | null | undefined): string {
	if (!address) return '';
	return [address.city, address.state, address.country].filter((part) => !!part && part.trim()).join(', ');
}

/** Body fields with empty values left out. */
export function withoutEmpty<T extends Record<string, string | null | undefined>>(fields: T): Partial<Record<keyof T, string>> {
	const result: Partial<Record<keyof T, string>> = {};
	for (const [key, value] of Object.entries(fields)) {
		const trimmed = typeof value === 'string' ? value.trim() : '';
		if (trimmed) result[key as keyof T] = trimmed;
	}
	return result;
}

const STATUS_LABELS: Record<string, string> = {
	pending: 'Pending',
	approved: 'Approved',
	rejected: 'Rejected',
	revoked: 'Revoked'
};

export function applicationStatusLabel(status: string): string {
	return STATUS_LABELS[status] ?? status;
}
