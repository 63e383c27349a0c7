/**
 * How the client writes dates, sizes and money: one place, in the en-AU locale (day before month).
 * Every formatter takes what the service sends (ISO text, numbers) and copes with nothing.
 */
import Big from 'big.js';
import { roundTo, parseExact } from '$lib/money/decimal';
import { CURRENCIES, currencySymbol } from '$lib/org/catalogues';

type DateInput = string | number | Date | null | undefined;

function toDate(value: DateInput): Date | null {
	if (value === null || value === undefined || value === '') return null;
	const date = value instanceof Date ? value : new Date(value);
	return Number.isNaN(date.getTime()) ? null : date;
}

function dateFormatter(options: Intl.DateTimeFormatOptions): (value: DateInput) => string {
	const formatter = new Intl.DateTimeFormat('en-AU', options);
	// Unreadable text is shown as it came rather than hidden.
	return (value) => {
		const date = toDate(value);
		if (date) return formatter.format(date);
		return typeof value === 'string' ? value : '';
	};
}

const TIME: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' };

/** "05/03/2025" */
export const formatDate = dateFormatter({ day: '2-digit', month: '2-digit', year: 'numeric' });
/** "05/03/2025, 14:05" */
export const formatDateTime = dateFormatter({ day: '2-digit', month: '2-digit', year: 'numeric', ...TIME });
/** "5 Mar 2025" */
export const formatMediumDate = dateFormatter({ day: 'numeric', month: 'short', year: 'numeric' });
/** "5 Mar 2025, 14:05" */
export const formatMediumDateTime = dateFormatter({ day: 'numeric', month: 'short', year: 'numeric', ...TIME });

const SIZE_UNITS = ['Bytes', 'KB', 'MB', 'GB'] as const;

/** "0 Bytes", "512 Bytes", "1.5 KB", "2.25 MB": powers of 1024, at most two decimals. */
export function formatFileSize(bytes: number | null | undefined): string {
	if (!bytes || !Number.isFinite(bytes) || bytes < 0) return '0 Bytes';
	const unit = Math.min(SIZE_UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
	const amount = Math.round((bytes / 1024 ** unit) * 100) / 100;
	return `${amount} ${SIZE_UNITS[unit]}`;
}

/**
 * An amount in a currency, en-AU style: "$1,234.50", "-$12.00", "EUR 3.00" (a no-break space after
 * the code). Two decimals unless told otherwise (registers show whole units), rounded exactly by
 * the money rule (halves toward positive infinity; $lib/money). Text keeps only its digits, the
 * decimal point and a minus sign ahead of the first digit. Unknown currencies fall back to AUD;
 * nothing for no amount.
 */
export function formatMoney(amount: Big | number | string | null | undefined, currency = 'AUD', decimals = 2): string {
	const exact = exactAmount(amount);
	if (exact === null) return '';
	const text = roundTo(exact, decimals).toFixed(decimals);
	let code = currency.toUpperCase();
	if (!CURRENCIES.some((known) => known.value === code)) {
		console.warn(`Invalid currency code: ${currency}, falling back to AUD`);
		code = 'AUD';
	}
	try {
		return new Intl.NumberFormat('en-AU', {
			style: 'currency',
			currency: code,
			minimumFractionDigits: decimals,
			maximumFractionDigits: decimals
		}).format(text as Intl.StringNumericLiteral);
	} catch {
		return `${currencySymbol(code)} ${text}`;
	}
}

function exactAmount(amount: Big | number | string | null | undefined): Big | null {
	if (amount === null || amount === undefined) return null;
	// A number is read through its shortest text, so 1.005 is the decimal 1.005.
	if (typeof amount === 'number') return Number.isFinite(amount) ? new Big(amount) : null;
	if (typeof amount !== 'string') return amount;
	let cleaned = '';
	for (const c of amount) {
		if ((c >= '0' && c <= '9') || c === '.') cleaned += c;
		else if (c === '-' && cleaned === '') cleaned = '-';
	}
	return parseExact(cleaned);
}

/** Whole cents, as the service keeps money, written as an amount. */
export function formatCents(cents: number | null | undefined, currency = 'AUD', decimals = 2): string {
	return cents === null || cents === undefined || !Number.isFinite(cents) ? '' : formatMoney(new Big(cents).times('0.01'), currency, decimals);
}
