/** The rules and fixed lists of the account settings pages. */
import { z } from 'zod';
import type { FieldErrors } from '$lib/api/core';
import type { ProfileFields, Subscriptions } from './api';

function realDate(text: string): boolean {
	const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
	if (!match) return false;
	const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
	const date = new Date(Date.UTC(year, month - 1, day));
	return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

const bounded = (min: number, max: number, label: string) =>
	z.string().min(min, `${label} must be at least ${min} characters.`).max(max, `${label} must not be longer than ${max} characters`);

const profileSchema = z.object({
	firstName: bounded(2, 30, 'First name'),
	lastName: bounded(2, 30, 'Last name'),
	jobTitle: z.string().max(100, 'Job title must not be longer than 100 characters'),
	phoneNumber: bounded(10, 15, 'Phone number').nullable(),
	dateOfBirth: z.string().refine(realDate, 'Please select a valid date.').nullable()
});

export interface ProfileDraft {
	firstName: string;
	lastName: string;
	jobTitle: string;
	phoneNumber: string;
	dateOfBirth: string;
}

/** Trims the form; an empty phone number or date becomes null. Then checks it. */
export function checkProfile(draft: ProfileDraft): { ok: true; data: ProfileFields } | { ok: false; errors: FieldErrors } {
	const phone = draft.phoneNumber.trim();
	const date = draft.dateOfBirth.trim();
	const values = {
		firstName: draft.firstName.trim(),
		lastName: draft.lastName.trim(),
		jobTitle: draft.jobTitle.trim(),
		phoneNumber: phone ? phone : null,
		dateOfBirth: date ? date : null
	};
	const result = profileSchema.safeParse(values);
	if (result.success) return { ok: true, data: result.data };
	const errors: FieldErrors = {};
	for (const issue of result.error.issues) {
		const field = String(issue.path[0] ?? '');
		if (field && !errors[field]) errors[field] = issue.message;
	}
	return { ok: false, errors };
}

/** Deletion is confirmed only by the account's address typed exactly, letter case included. */
export function deletionConfirmed(typed: string, email: string): boolean {
	return email !== '' && typed === email;
}

const passwordRule = z
	.string()
	.min(8, 'Password must be at least 8 characters')
	.regex(/[A-Z]/, 'Password must contain at least one uppercase letter')
	.regex(/[a-z]/, 'Password must contain at least one lowercase letter')
	.regex(/[0-9]/, 'Password must contain at least one number');

/** The new password and its confirmation: field name to its first problem, empty when fine. */
export function checkNewPassword(password: string, confirm: string): FieldErrors {
	const errors: FieldErrors = {};
	const result = passwordRule.safeParse(password);
	if (!result.success) errors.password = result.error.issues[0]!.message;
	if (confirm !== password) errors.confirmPassword = 'Passwords do not match';
	return errors;
}

export const LANGUAGES = [
	{ value: 'en', label: 'English' },
	{ value: 'fr', label: 'French' },
	{ value: 'de', label: 'German' },
	{ value: 'es', label: 'Spanish' },
	{ value: 'pt', label: 'Portuguese' },
	{ value: 'ru', label: 'Russian' },
	{ value: 'ja', label: 'Japanese' },
	{ value: 'ko', label: 'Korean' },
	{ value: 'zh', label: 'Chinese' }
] as const;

export const SUBSCRIPTIONS: readonly { key: keyof Subscriptions; title: string; description: string }[] = [
	{ key: 'transactionalEmails', title: 'Transactional emails', description: 'Receive emails about your account activity and transactions.' },
	{ key: 'marketingEmails', title: 'Marketing emails', description: 'Receive emails about new products, features, and promotions.' },
	{ key: 'newsletterEmails', title: 'Newsletter', description: 'Receive our monthly newsletter with industry insights and tips.' },
	{ key: 'securityEmails', title: 'Security emails', description: 'Receive important security updates and notifications.' },
	{ key: 'productUpdates', title: 'Product updates', description: 'Receive emails about product updates and new features.' }
];

export const DEFAULT_SUBSCRIPTIONS: Subscriptions = {
	transactionalEmails: true,
	marketingEmails: false,
	newsletterEmails: false,
	securityEmails: true,
	productUpdates: false
};

/** All five flags, one of them changed: every change sends the whole set. */
export function withSubscription(current: Subscriptions, key: keyof Subscriptions, on: boolean): Subscriptions {
	return { ...current, [key]: on };
}

export interface TimeZoneEntry {
	city: string;
	zone: string;
	offset: string;
	group: string;
}

const zones = (group: string, entries: [string, string, string][]): TimeZoneEntry[] =>
	entries.map(([city, zone, offset]) => ({ city, zone, offset, group }));

/** The offsets are fixed labels; they do not follow daylight saving. */
export const TIME_ZONES: readonly TimeZoneEntry[] = [
	...zones('Americas', [
		['Honolulu', 'Pacific/Honolulu', 'GMT-10'],
		['Anchorage', 'America/Anchorage', 'GMT-9'],
		['Los Angeles', 'America/Los_Angeles', 'GMT-8'],
		['Vancouver', 'America/Vancouver', 'GMT-8'],
		['Phoenix', 'America/Phoenix', 'GMT-7'],
		['Denver', 'America/Denver', 'GMT-7'],
		['Chicago', 'America/Chicago', 'GMT-6'],
		['Mexico City', 'America/Mexico_City', 'GMT-6'],
		['New York', 'America/New_York', 'GMT-5'],
		['Toronto', 'America/Toronto', 'GMT-5'],
		['Bogota', 'America/Bogota', 'GMT-5'],
		['Lima', 'America/Lima', 'GMT-5'],
		['Santiago', 'America/Santiago', 'GMT-4'],
		['Caracas', 'America/Caracas', 'GMT-4'],
		['Halifax', 'America/Halifax', 'GMT-4'],
		['Sao Paulo', 'America/Sao_Paulo', 'GMT-3'],
		['Buenos Aires', 'America/Argentina/Buenos_Aires', 'GMT-3']
	]),
	...zones('Europe', [
		['London', 'Europe/London', 'GMT+0'],
		['Dublin', 'Europe/Dublin', 'GMT+0'],
		['Lisbon', 'Europe/Lisbon', 'GMT+0'],
		['Paris', 'Europe/Paris', 'GMT+1'],
		['Berlin', 'Europe/Berlin', 'GMT+1'],
		['Amsterdam', 'Europe/Amsterdam', 'GMT+1'],
		['Rome', 'Europe/Rome', 'GMT+1'],
		['Madrid', 'Europe/Madrid', 'GMT+1'],
		['Zurich', 'Europe/Zurich', 'GMT+1'],
		['Stockholm', 'Europe/Stockholm', 'GMT+1'],
		['Vienna', 'Europe/Vienna', 'GMT+1'],
		['Warsaw', 'Europe/Warsaw', 'GMT+1'],
		['Prague', 'Europe/Prague', 'GMT+1'],
		['Athens', 'Europe/Athens', 'GMT+2'],
		['Helsinki', 'Europe/Helsinki', 'GMT+2'],
		['Istanbul', 'Europe/Istanbul', 'GMT+3'],
		['Moscow', 'Europe/Moscow', 'GMT+3']
	]),
	...zones('Africa & Middle East', [
		['Lagos', 'Africa/Lagos', 'GMT+1'],
		['Cairo', 'Africa/Cairo', 'GMT+2'],
		['Johannesburg', 'Africa/Johannesburg', 'GMT+2'],
		['Tel Aviv', 'Asia/Tel_Aviv', 'GMT+2'],
		['Nairobi', 'Africa/Nairobi', 'GMT+3'],
		['Riyadh', 'Asia/Riyadh', 'GMT+3'],
		['Dubai', 'Asia/Dubai', 'GMT+4']
	]),
	...zones('Asia', [
		['Karachi', 'Asia/Karachi', 'GMT+5'],
		['Mumbai', 'Asia/Kolkata', 'GMT+5:30'],
		['Kolkata', 'Asia/Kolkata', 'GMT+5:30'],
		['Dhaka', 'Asia/Dhaka', 'GMT+6'],
		['Bangkok', 'Asia/Bangkok', 'GMT+7'],
		['Jakarta', 'Asia/Jakarta', 'GMT+7'],
		['Ho Chi Minh', 'Asia/Ho_Chi_Minh', 'GMT+7'],
		['Singapore', 'Asia/Singapore', 'GMT+8'],
		['Kuala Lumpur', 'Asia/Kuala_Lumpur', 'GMT+8'],
		['Hong Kong', 'Asia/Hong_Kong', 'GMT+8'],
		['Shanghai', 'Asia/Shanghai', 'GMT+8'],
		['Beijing', 'Asia/Shanghai', 'GMT+8'],
		['Taipei', 'Asia/Taipei', 'GMT+8'],
		['Manila', 'Asia/Manila', 'GMT+8'],
		['Seoul', 'Asia/Seoul', 'GMT+9'],
		['Tokyo', 'Asia/Tokyo', 'GMT+9']
	]),
	...zones('Australia & Pacific', [
		['Perth', 'Australia/Perth', 'GMT+8'],
		['Darwin', 'Australia/Darwin', 'GMT+9:30'],
		['Adelaide', 'Australia/Adelaide', 'GMT+9:30'],
		['Brisbane', 'Australia/Brisbane', 'GMT+10'],
		['Sydney', 'Australia/Sydney', 'GMT+10'],
		['Melbourne', 'Australia/Melbourne', 'GMT+10'],
		['Hobart', 'Australia/Hobart', 'GMT+10'],
		['Auckland', 'Pacific/Auckland', 'GMT+12'],
		['Fiji', 'Pacific/Fiji', 'GMT+12']
	]),
	...zones('UTC', [['UTC', 'UTC', 'GMT+0']])
];

/**
 * The list's options are cities (two cities may share a zone); what is stored is the zone. The
 * shape is the combobox's option.
 */
export const TIME_ZONE_OPTIONS: readonly { value: string; label: string; group: string }[] = TIME_ZONES.map((entry) => ({
	value: entry.city,
	label: `${entry.city} (${entry.offset})`,
	group: entry.group
}));

export function zoneOfCity(city: string): string | null {
	return TIME_ZONES.find((entry) => entry.city === city)?.zone ?? null;
}

/** The city shown for a stored zone: the first that uses it. */
export function cityOfZone(zone: string | null | undefined): string {
	return (zone && TIME_ZONES.find((entry) => entry.zone === zone)?.city) || '';
}

/** "Google" for "google". */
export function providerLabel(provider: 'google' | 'microsoft' | 'apple'): string {
	return provider === 'google' ? 'Google' : provider === 'microsoft' ? 'Microsoft' : 'Apple';
}
