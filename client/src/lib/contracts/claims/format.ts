/** How the claims screens write their dates, statuses and counts. */
import type { BadgeTone } from '$lib/components/ui/badge.svelte';
import type { ClaimStatus } from './api';
import { parseDay } from './periods';

const shortDay = new Intl.DateTimeFormat('en-AU', { day: '2-digit', month: 'short', year: 'numeric' });
const mediumDay = new Intl.DateTimeFormat('en-AU', { day: 'numeric', month: 'short', year: 'numeric' });

/** A calendar day or a timestamp as a local date. */
function toDate(value: string | null | undefined): Date | null {
	if (!value) return null;
	const day = parseDay(value);
	if (day) return day;
	const date = new Date(value);
	return Number.isNaN(date.getTime()) ? null : date;
}

/** "05 Mar 2026", or "—" without a date. */
export function claimDay(value: string | null | undefined): string {
	const date = toDate(value);
	return date ? shortDay.format(date) : '—';
}

/** "5 Mar 2026", or "—" without a date. */
export function claimMediumDay(value: string | null | undefined): string {
	const date = toDate(value);
	return date ? mediumDay.format(date) : '—';
}

/** "05 Mar 2026 → 04 Apr 2026" */
export const periodText = (start: string, end: string) => `${claimDay(start)} → ${claimDay(end)}`;

export const lineCountText = (n: number) => `${n} ${n === 1 ? 'line' : 'lines'}`;

export const STATUS_BADGE: Record<ClaimStatus, { label: string; tone: BadgeTone }> = {
	approved: { label: 'Approved', tone: 'success' },
	submitted: { label: 'Submitted', tone: 'primary' },
	rejected: { label: 'Rejected', tone: 'destructive' },
	draft: { label: 'Draft', tone: 'neutral' }
};

/** The payment state, shown only once the claim went to accounting. */
export function paymentLabel(exportedAt: string | null | undefined, status: string | null | undefined): string | null {
	if (!exportedAt) return null;
	if (status === 'paid') return 'Paid';
	if (status === 'partial') return 'Partial';
	return 'Pending';
}
