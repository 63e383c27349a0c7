/**
 * The temporary-documents list's requests: deleting a temporary document (its stored file by the
 * key the list knows, then its record), and the register confirmation text.
 */
import type { ApiResult } from '$lib/api/core';
import type { UploadCalls } from './api';
import { recordStorageKey } from './rules';

type TempCalls = Pick<UploadCalls, 'loadRecord' | 'deleteStored' | 'deleteRecord'>;

/** Deletes one temporary document: look up its file name, delete the stored file, then the record. */
export async function deleteTemporary(calls: TempCalls, id: string): Promise<ApiResult<null>> {
	const record = await calls.loadRecord(id);
	if (!record.ok) return record;
	const stored = await calls.deleteStored(recordStorageKey(id, record.data.data.fileName));
	if (!stored.ok) return stored;
	const removed = await calls.deleteRecord(id);
	return removed.ok ? { ok: true, data: null } : removed;
}

/** Deletes each in turn; the number deleted and whether any failed. */
export async function deleteTemporaries(calls: TempCalls, ids: readonly string[]): Promise<{ deleted: number; failed: number }> {
	let deleted = 0;
	for (const id of ids) if ((await deleteTemporary(calls, id)).ok) deleted++;
	return { deleted, failed: ids.length - deleted };
}

/** "This will register N document(s) to the document register. ..." */
export function registerConfirmText(count: number): string {
	return `This will register ${count} document(s) to the document register. Documents will be assigned appropriate document numbers according to project settings.`;
}
