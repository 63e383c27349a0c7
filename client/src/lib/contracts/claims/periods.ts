/**
 * The period choices of a new claim: thirteen months, weeks or fortnights from a suggested start,
 * as the contract's claim frequency asks. Dates are calendar days ("YYYY-MM-DD") in local time.
 */
import { addDays, addMonths, addWeeks, endOfMonth, format, startOfMonth, startOfWeek } from 'date-fns';
import type { ClaimFrequency } from './api';

export interface PeriodOption {
	/** "YYYY-MM-DD|YYYY-MM-DD", unique among the options. */
	value: string;
	label: string;
	start: string;
	end: string;
}

export const PERIOD_OPTION_COUNT = 13;

export const PERIOD_HINT: Record<ClaimFrequency, string> = {
	monthly: 'Claims are expected monthly (28-32 day intervals)',
	fortnightly: 'Claims are expected fortnightly (14-day intervals)',
	weekly: 'Claims are expected weekly (7-day intervals)'
};

export const PERIOD_LABEL: Record<ClaimFrequency, string> = {
	monthly: 'Select Month',
	fortnightly: 'Select Fortnight',
	weekly: 'Select Week'
};

export const PERIOD_PLACEHOLDER: Record<ClaimFrequency, string> = {
	monthly: 'Choose a month...',
	fortnightly: 'Choose a fortnight...',
	weekly: 'Choose a week...'
};

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** A calendar day as a local date; null for anything else. */
export function parseDay(text: string | null | undefined): Date | null {
	const match = DAY.exec(text ?? '');
	if (!match) return null;
	const date = new Date(Number(match[1]), Number(match[2]) - 1, Number(match[3]));
	return date.getMonth() === Number(match[2]) - 1 ? date : null;
}

export const dayText = (date: Date): string => format(date, 'yyyy-MM-dd');

/** The day after the period end of the highest-numbered claim, or today without claims. */
export function suggestedStart(claims: readonly { claimNumber: number; periodEnd: string }[], today: Date): Date {
	const latest = claims.reduce<{ claimNumber: number; periodEnd: string } | null>(
		(best, c) => (best === null || c.claimNumber > best.claimNumber ? c : best),
		null
	);
	const end = parseDay(latest?.periodEnd);
	return end ? addDays(end, 1) : new Date(today.getFullYear(), today.getMonth(), today.getDate());
}

function option(start: Date, end: Date, label: string): PeriodOption {
	return { value: `${dayText(start)}|${dayText(end)}`, label, start: dayText(start), end: dayText(end) };
}

/** "3 Mar - 16 Mar 2026" */
const spanLabel = (start: Date, end: Date) => `${format(start, 'd MMM')} - ${format(end, 'd MMM yyyy')}`;

/** The thirteen choices; the first is the one preselected. */
export function periodOptions(frequency: ClaimFrequency, from: Date): PeriodOption[] {
	const options: PeriodOption[] = [];
	const monday = startOfWeek(from, { weekStartsOn: 1 });
	for (let k = 0; k < PERIOD_OPTION_COUNT; k++) {
		if (frequency === 'monthly') {
			const month = addMonths(startOfMonth(from), k);
			options.push(option(month, endOfMonth(month), format(month, 'MMMM yyyy')));
		} else {
			const start = addWeeks(monday, frequency === 'weekly' ? k : 2 * k);
			const end = addDays(start, frequency === 'weekly' ? 6 : 13);
			options.push(option(start, end, spanLabel(start, end)));
		}
	}
	return options;
}
