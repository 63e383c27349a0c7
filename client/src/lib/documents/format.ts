/** Texts and small rules of the document register that do not need a page. */
import { format } from 'date-fns';
import type { ApiResult } from '$lib/api/core';
import type { RegisterRow } from './api';

/** "document" or "documents" (or any noun) by count: the noun takes "s" unless the count is 1. */
export const plural = (count: number, noun = 'document') => (count === 1 ? noun : `${noun}s`);

const SIZE_UNITS = ['B', 'KB', 'MB', 'GB'] as const;

/** The register's size: one decimal and the unit ("1.5 KB", "512.0 B"); "- -" for no size. */
export function formatDocumentSize(bytes: number | null | undefined): string {
	if (bytes === null || bytes === undefined || typeof bytes !== 'number' || Number.isNaN(bytes)) return '- -';
	let value = bytes;
	let unit = 0;
	while (value >= 1024 && unit < SIZE_UNITS.length - 1) {
		value /= 1024;
		unit++;
	}
	return `${value.toFixed(1)} ${SIZE_UNITS[unit]}`;
}

/**
 * The name to save a download under, from its `Content-Disposition`. The RFC 6266 `filename*`
 * (UTF-8, percent-encoded) wins over the plain `filename`, whose quotes are dropped; without a name
 * the fallback is used. Path separators never reach the saved name.
 */
export function dispositionFileName(header: string | null | undefined, fallback: string): string {
	if (!header) return fallback;
	let name = '';
	const extended = /filename\*\s*=\s*([^;]+)/i.exec(header);
	if (extended) {
		const value = (extended[1] ?? '').trim().replace(/^"|"$/g, '');
		const quote = value.indexOf("''");
		const encoded = quote >= 0 ? value.slice(quote + 2) : value;
		try {
			name = decodeURIComponent(encoded);
		} catch {
			name = '';
		}
	}
	if (!name) {
		const plain = /filename\s*=\s*("([^"]*)"|[^;]*)/i.exec(header);
		if (plain) name = (plain[2] ?? plain[1] ?? '').replace(/"/g, '').trim();
	}
	name = name.replace(/[/\\]/g, '_').replace(/[\r\n]/g, '');
	return name || fallback;
}

/** What a row is called in a message: its number, else its title, else its id. */
export const rowLabel = (row: Pick<RegisterRow, 'documentNumber' | 'documentName' | 'id'>) => row.documentNumber || row.documentName || row.id;

/** The refusal when a selection to delete holds revisions already issued in mail; null when none is. */
export function deleteRefusal(rows: readonly Pick<RegisterRow, 'documentNumber' | 'documentName' | 'id' | 'hasMail'>[]): string | null {
	const mailed = rows.filter((row) => row.hasMail);
	if (mailed.length === 0) return null;
	const n = mailed.length;
	const verb = n === 1 ? 'has' : 'have';
	return `Cannot delete ${n} ${plural(n)} that ${verb} been issued in mail transmittals: ${mailed.map(rowLabel).join(', ')}`;
}

export type OpenTarget = 'viewer' | 'preview';

/**
 * Where a click on a document goes: a model (.ifc) and a one-page PDF to the viewer, anything else
 * (other files, longer PDFs, a page count that fails) to the preview dialog.
 */
export async function openTarget(
	fileName: string,
	countPages: () => Promise<ApiResult<{ data: { pageCount?: number | null; isPDF?: boolean | null } }>>
): Promise<OpenTarget> {
	if (fileName.toLowerCase().endsWith('.ifc')) return 'viewer';
	try {
		const result = await countPages();
		if (result.ok && result.data.data.isPDF === true && result.data.data.pageCount === 1) return 'viewer';
	} catch {
		// the preview dialog is the safe fallback
	}
	return 'preview';
}

/** A PDF by its content type or its name. */
export const isPdf = (row: Pick<RegisterRow, 'contentType' | 'fileName'>) =>
	row.contentType === 'application/pdf' || row.fileName.toLowerCase().endsWith('.pdf');

const IMAGE_NAME = /\.(jpe?g|png|gif|webp)$/i;
/** How a file is previewed in a frame: a PDF, an image (by name), or not at all. */
export function previewKind(fileName: string, contentType?: string | null): 'pdf' | 'image' | 'none' {
	if (contentType === 'application/pdf' || fileName.toLowerCase().endsWith('.pdf')) return 'pdf';
	if (IMAGE_NAME.test(fileName)) return 'image';
	return 'none';
}

export const THUMBNAIL_TYPES = ['image/jpeg', 'image/png', 'image/gif', 'image/webp', 'application/pdf'] as const;
export const hasThumbnailType = (contentType: string | null | undefined) => (THUMBNAIL_TYPES as readonly string[]).includes(contentType ?? '');

/** The tooltip of the red send icon on a revision not yet issued in mail. */
export const NOT_SENT_TOOLTIP = 'Not sent in Mail yet. Users outside your Org may not see this Document yet.';

/** A revision date as the revision popover writes it: "05 Mar 2026". */
export function formatRevisionDate(value: string): string {
	const date = new Date(value);
	return Number.isNaN(date.getTime()) ? value : format(date, 'dd MMM yyyy');
}
