/**
 * Files on claim line notes and justifications: each is uploaded to storage first, under a key of
 * the claim's own (`contracts/{contractId}/progress-claims/{claimId}/notes/{id}-{name}` or
 * `…/justifications/…`), and the note or justification then names the stored files. The service
 * takes only the caller's own uploads under this claim's keys.
 */
import type { Transport } from '$lib/api/core';
import { localId, sanitiseFileName, contentTypeOf } from '$lib/documents/upload/rules';
import { fetchSend, uploadBytes } from '$lib/documents/upload/transport';
import { deleteStoredFile } from '$lib/documents/upload/api';
import { call } from '$lib/api/core';
import { serviceFetch } from '$lib/platform/service';
import type { ContractPlace, NewEntryFile } from './api';

export type EntryKind = 'notes' | 'justifications';

/** The storage key of a file on a line note or justification of the claim. */
export function entryFileKey(contractId: string, claimId: string, kind: EntryKind, fileName: string, id = localId()): string {
	return `contracts/${contractId}/progress-claims/${claimId}/${kind}/${id}-${sanitiseFileName(fileName)}`;
}

/**
 * Uploads the files for a new entry, one after another; throws on the first failure after removing
 * what it had stored. The answer is what the entry sends as its `files`.
 */
export async function uploadEntryFiles(
	place: ContractPlace,
	claimId: string,
	kind: EntryKind,
	files: readonly File[],
	send: Transport = serviceFetch
): Promise<NewEntryFile[]> {
	const stored: NewEntryFile[] = [];
	const uploader = { send, raw: fetchSend(send), reportsProgress: false };
	try {
		for (const file of files) {
			const key = entryFileKey(place.contractId, claimId, kind, file.name);
			const target = { key, contentType: contentTypeOf(file), organisationId: place.organisationId, projectId: place.projectId };
			const documentId = await uploadBytes(file, target, uploader, new AbortController().signal);
			stored.push({ documentId, fileName: file.name, fileSize: file.size, filePath: key });
		}
	} catch (error) {
		await discardUploads(stored, send);
		throw error;
	}
	return stored;
}

/** Removes uploads no entry took (a failed upload run, or a note the service refused). */
export async function discardUploads(files: readonly NewEntryFile[], send: Transport = serviceFetch): Promise<void> {
	await Promise.all(files.map((f) => call(deleteStoredFile, { query: { key: f.filePath }, send })));
}
