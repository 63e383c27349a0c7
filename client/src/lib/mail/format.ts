/**
 * The reading rules of project mail: attachment sizes and kinds, the ZIP names, custom field
 * values, the content filter of the lists and how mail dates are written. Plain functions, so the
 * lists, the item page and the tests share them.
 */

export type AttachmentKind = 'mail-reference' | 'document-reference' | 'file';

/** An attachment as every screen reads it, whatever field names the service used. */
export interface MailAttachment {
	id: string;
	kind: AttachmentKind;
	name: string;
	contentType: string;
	/** Bytes, when known. */
	size: number | null;
	storageKey: string | null;
	/** The referenced mail item or document. */
	referenceId: string | null;
}

export interface RawAttachment {
	id?: string | number | null;
	name?: string | null;
	fileName?: string | null;
	size?: number | string | null;
	contentLength?: number | string | null;
	type?: string | null;
	contentType?: string | null;
	key?: string | null;
	storageKey?: string | null;
	referenceType?: string | null;
	attachmentType?: string | null;
	referenceId?: string | null;
}

const filled = (...values: (string | null | undefined)[]): string | null => values.find((value) => typeof value === 'string' && value !== '') ?? null;

function bytes(value: number | string | null | undefined): number | null {
	if (value === null || value === undefined || value === '') return null;
	const number = typeof value === 'number' ? value : Number(value);
	return Number.isFinite(number) && number >= 0 ? number : null;
}

/**
 * The kind comes from `referenceType`, else `attachmentType`: mail and document references by name,
 * anything else ("local", nothing) an uploaded file. The other fields take either spelling, with
 * defaults for the name and the type.
 */
export function normaliseAttachment(raw: RawAttachment): MailAttachment {
	const id = raw.id === null || raw.id === undefined ? '' : String(raw.id);
	const declared = filled(raw.referenceType, raw.attachmentType);
	const kind: AttachmentKind = declared === 'mail-reference' || declared === 'document-reference' ? declared : 'file';
	return {
		id,
		kind,
		name: filled(raw.fileName, raw.name) ?? `attachment-${id}`,
		contentType: filled(raw.contentType, raw.type) ?? 'application/octet-stream',
		size: bytes(raw.contentLength) ?? bytes(raw.size),
		storageKey: filled(raw.storageKey, raw.key),
		referenceId: filled(raw.referenceId)
	};
}

const MEGABYTE = 1024 * 1024;

/** "2.50MB" from one megabyte up, else whole kilobytes: "12KB". */
export function attachmentSizeText(size: number | null | undefined): string {
	const value = size ?? 0;
	if (value >= MEGABYTE) return `${(value / MEGABYTE).toFixed(2)}MB`;
	return `${Math.round(value / 1024)}KB`;
}

/** Attachments under the hover card's three headings. */
export function groupAttachments(attachments: readonly MailAttachment[]) {
	return {
		documents: attachments.filter((item) => item.kind === 'document-reference'),
		mails: attachments.filter((item) => item.kind === 'mail-reference'),
		files: attachments.filter((item) => item.kind === 'file')
	};
}

const two = (value: number) => String(value).padStart(2, '0');

/** "050326 00042 Site access - Attachments.zip": today's date, the number (or the id), the subject. */
export function zipFileName(
	kind: 'attachments' | 'documents',
	mail: { id: string; mailNumber?: string | null; subject?: string | null },
	today: Date
): string {
	const date = `${two(today.getDate())}${two(today.getMonth() + 1)}${two(today.getFullYear() % 100)}`;
	const label = mail.mailNumber || mail.id;
	const subject = (mail.subject ?? '').trim();
	const suffix = kind === 'attachments' ? 'Attachments' : 'Documents';
	return `${[date, label, subject].filter((part) => part !== '').join(' ')} - ${suffix}.zip`;
}

function numeric(value: string | number | boolean): number | null {
	if (typeof value === 'number') return Number.isFinite(value) ? value : null;
	if (typeof value !== 'string' || value.trim() === '') return null;
	const number = Number(value.trim());
	return Number.isFinite(number) ? number : null;
}

const CURRENCY = new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/**
 * A custom field's value as the item page shows it: currency as "$1,234.50", numbers with the
 * locale's grouping, dates as the date only; text, and values that are not numbers, as stored.
 */
export function customFieldText(field: { fieldType: string; value: string | number | boolean }, locale?: string): string {
	const stored = String(field.value);
	switch (field.fieldType) {
		case 'currency': {
			const number = numeric(field.value);
			if (number === null) return stored;
			return number < 0 ? `-$${CURRENCY.format(-number)}` : `$${CURRENCY.format(number)}`;
		}
		case 'number': {
			const number = numeric(field.value);
			return number === null ? stored : number.toLocaleString(locale);
		}
		case 'date':
			return typeof field.value === 'string' ? dateOnlyText(field.value) : stored;
		default:
			return stored;
	}
}

/** Removes tags (and turns the common entities back into characters) for a one-line preview. */
export function stripTags(html: string): string {
	return html
		.replace(/<(script|style)[\s\S]*?<\/\1\s*>/gi, ' ')
		.replace(/<[^>]*>/g, ' ')
		.replace(/&nbsp;/g, ' ')
		.replace(/&lt;/g, '<')
		.replace(/&gt;/g, '>')
		.replace(/&quot;/g, '"')
		.replace(/&#39;/g, "'")
		.replace(/&amp;/g, '&')
		.replace(/\s+/g, ' ')
		.trim();
}

/** The lists' content filter: case-insensitive, and a text of several words matches when any word does. */
export function contentMatches(value: string, search: string): boolean {
	const words = search.toLowerCase().split(/\s+/).filter(Boolean);
	if (words.length === 0) return true;
	const haystack = value.toLowerCase();
	return words.some((word) => haystack.includes(word));
}

function toDate(value: string | null | undefined): Date | null {
	if (!value) return null;
	const day = /^(\d{4})-(\d{2})-(\d{2})$/.exec(value);
	const date = day ? new Date(Number(day[1]), Number(day[2]) - 1, Number(day[3])) : new Date(value);
	return Number.isNaN(date.getTime()) ? null : date;
}

const LONG_DATE = new Intl.DateTimeFormat('en-AU', { day: 'numeric', month: 'long', year: 'numeric' });
const TIME_12 = new Intl.DateTimeFormat('en-AU', { hour: 'numeric', minute: '2-digit', hour12: true });

/** "5 March 2026"; text that is not a date as it came. */
export function longDate(value: string | null | undefined): string {
	const date = toDate(value);
	return date ? LONG_DATE.format(date) : (value ?? '');
}

/** "5 March 2026 at 2:05 pm". */
export function mailDateTime(value: string | null | undefined): string {
	const date = toDate(value);
	return date ? `${LONG_DATE.format(date)} at ${TIME_12.format(date)}` : (value ?? '');
}

/** A stored date (or date-time) as the date only: "05/03/2026". */
export function dateOnlyText(value: string): string {
	const date = toDate(value);
	return date ? new Intl.DateTimeFormat('en-AU', { day: '2-digit', month: '2-digit', year: 'numeric' }).format(date) : value;
}

/** The local calendar day of a date-time as YYYY-MM-DD (a date box's value); empty for none. */
export function localDayInput(value: string | null | undefined): string {
	const date = toDate(value);
	if (!date) return '';
	return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

/** Midnight of a chosen YYYY-MM-DD day (local time) as a date-time; null for no day. */
export function dayToDateTime(day: string): string | null {
	const date = /^\d{4}-\d{2}-\d{2}$/.test(day) ? toDate(day) : null;
	return date ? date.toISOString() : null;
}

/** "1 mail item", "3 mail items". */
export function countText(count: number, noun: string): string {
	return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

/** The thread's nodes in reading order with their depth (indentation stops at level 3). */
export function flattenThread<T extends { children: T[]; level?: number }>(roots: readonly T[]): { node: T; depth: number }[] {
	const out: { node: T; depth: number }[] = [];
	const walk = (nodes: readonly T[], depth: number, seen: Set<T>) => {
		for (const node of nodes) {
			if (seen.has(node)) continue;
			seen.add(node);
			out.push({ node, depth: Math.min(node.level ?? depth, 3) });
			walk(node.children, depth + 1, seen);
		}
	};
	walk(roots, 0, new Set());
	return out;
}

/** Where a reply, reply-all, forward or edit starts: the composition page with its query key. */
export function composePath(
	base: string,
	key: 'type' | 'reply' | 'replyAll' | 'forward' | 'edit' | 'replyTo' | 'replyAllTo' | 'forwardFrom',
	id: string
): string {
	return `${base}/mail/create?${key}=${encodeURIComponent(id)}`;
}
