/** The rules of the settings forms, kept apart from the pages so they can be tested. */
import { CURRENCIES, currencySymbol } from '$lib/org/catalogues';

export const ORGANISATION_NAME_MIN = 2;
export const ORGANISATION_NAME_MAX = 100;
export const OFFICE_NAME_MIN = 2;
export const SETTINGS_MAIL_PREFIX_MAX = 8;

export function validateOrganisationName(name: string): string | null {
	const length = name.trim().length;
	if (length < ORGANISATION_NAME_MIN) return 'Organisation name must be at least 2 characters.';
	if (length > ORGANISATION_NAME_MAX) return 'Organisation name must be 100 characters or fewer.';
	return null;
}

export function validateOfficeName(name: string): string | null {
	const length = name.trim().length;
	if (length < OFFICE_NAME_MIN) return 'Office name must be at least 2 characters.';
	if (length > 100) return 'Office name must be 100 characters or fewer.';
	return null;
}

/** What the mail prefix box keeps of what was typed: upper case, at most 8 characters. */
export function mailPrefixInput(typed: string): string {
	return typed.toUpperCase().slice(0, SETTINGS_MAIL_PREFIX_MAX);
}

/**
 * Deletion goes ahead only when the typed text is the saved name exactly: same letters, same case,
 * nothing added around it.
 */
export function typedNameMatches(typed: string, name: string): boolean {
	return name.length > 0 && typed === name;
}

/** The retention period as the deletion help states it: "30 days", "1 day", "12 hours". */
export function retentionText(days: number | null | undefined): string {
	if (days == null || !Number.isFinite(days) || days <= 0) return '30 days';
	if (days < 1) {
		const hours = Math.max(1, Math.round(days * 24));
		return hours === 1 ? '1 hour' : `${hours} hours`;
	}
	const whole = Math.round(days * 10) / 10;
	return whole === 1 ? '1 day' : `${whole} days`;
}

/** The project value as typed: only digits and points are kept. */
export function projectValueInput(typed: string): string {
	return typed.replace(/[^0-9.]/g, '');
}

/**
 * The project value as shown while the field does not have focus: the amount in the chosen currency
 * with two decimals in the en-AU locale. An unknown currency code formats as AUD; a value that cannot
 * be formatted shows as "{symbol} {digits}".
 */
export function formatProjectValue(digits: string, currency: string | null | undefined): string {
	if (!digits) return '';
	const code = CURRENCIES.some((c) => c.value === currency) ? (currency as string) : 'AUD';
	const amount = Number(digits);
	try {
		if (!Number.isFinite(amount)) throw new RangeError('not a number');
		return new Intl.NumberFormat('en-AU', { style: 'currency', currency: code, minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(amount);
	} catch {
		return `${currencySymbol(code)} ${digits}`;
	}
}

/** True for a real calendar date written "YYYY-MM-DD". */
export function isValidDate(value: string): boolean {
	const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
	if (!match) return false;
	const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
	const date = new Date(Date.UTC(year, month - 1, day));
	return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

export interface ProjectInfoFields {
	name: string;
	projectStartDate: string;
	projectEndDate: string;
}

/** Field errors of the project information form; empty when it may be saved. */
export function projectInfoErrors(fields: ProjectInfoFields): Record<string, string> {
	const errors: Record<string, string> = {};
	const length = fields.name.trim().length;
	if (length < 2) errors.name = 'Project name must be at least 2 characters.';
	else if (length > 100) errors.name = 'Project name must be 100 characters or fewer.';
	const start = fields.projectStartDate;
	const end = fields.projectEndDate;
	if (start && !isValidDate(start)) errors.projectStartDate = 'Please select a valid date.';
	if (end && !isValidDate(end)) errors.projectEndDate = 'Please select a valid date.';
	else if (start && end && isValidDate(start) && end < start) errors.projectEndDate = 'End date cannot be before start date';
	return errors;
}
