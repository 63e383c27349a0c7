import { describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '$lib/api/core';
import { deleteTemporaries } from './temp';

const ok = <T>(data: T): ApiResult<T> => ({ ok: true, data });

describe('deleting temporary documents', () => {
	it('looks up the file name, deletes the stored file by the list key, then the record; failures are counted', async () => {
		const log: string[] = [];
		const calls = {
			loadRecord: vi.fn(async (id: string) =>
				id === 'gone'
					? ({ ok: false, status: 404, error: 'Not found', fieldErrors: {} } as const)
					: ok({ data: { id, documentId: id, fileName: 'Plan A.pdf' } })
			),
			deleteStored: vi.fn(async (key: string) => (log.push(`file ${key}`), ok(null))),
			deleteRecord: vi.fn(async (id: string) => (log.push(`record ${id}`), ok({})))
		};
		const result = await deleteTemporaries(calls as never, ['d1', 'gone', 'd2']);
		expect(result).toEqual({ deleted: 2, failed: 1 });
		expect(log).toEqual(['file documents/d1-Plan A.pdf', 'record d1', 'file documents/d2-Plan A.pdf', 'record d2']);
	});
});
