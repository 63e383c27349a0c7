/** The rows handed to the upload page for bulk editing: each row with its editable record over it. */
import type { ApiResult } from '$lib/api/core';
import type { EditableDocument, RegisterRow } from '../api';

export type BulkEditDocument = RegisterRow &
	Partial<EditableDocument> & { fileName: string; contentLength: number; contentType: string; documentId: string };

export function mergeForBulkEdit(row: RegisterRow, record: EditableDocument | null): BulkEditDocument {
	const rowSize = (row as { contentLength?: number }).contentLength ?? row.size;
	return {
		...row,
		...(record ?? {}),
		id: record?.id ?? row.id,
		documentId: record?.documentId ?? row.id,
		fileName: record?.fileName || row.fileName,
		contentLength: rowSize ?? 0,
		contentType: row.contentType || 'application/octet-stream'
	};
}

/** Looks every row's record up in parallel; a failed lookup keeps the row as it is. */
export async function prepareBulkEdit(
	rows: readonly RegisterRow[],
	lookup: (id: string) => Promise<ApiResult<{ data: EditableDocument }>>
): Promise<BulkEditDocument[]> {
	return Promise.all(
		rows.map(async (row) => {
			const result = await lookup(row.id).catch(() => null);
			return mergeForBulkEdit(row, result?.ok ? result.data.data : null);
		})
	);
}
