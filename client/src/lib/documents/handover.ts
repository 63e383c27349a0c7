/**
 * What the register hands to the upload page through browser storage: the documents to bulk edit
 * (localStorage `bulkEditDocuments`), a new revision of one document (sessionStorage
 * `newRevisionData`) and the documents preselected for a workflow (localStorage
 * `preselectedDocuments`).
 *
 * A file cannot be written into storage as it is: `newRevisionData.file` holds its name, type and
 * size, and the file itself waits in memory for the upload page of the same window
 * (`takeNewRevisionFile`). When the window was reloaded in between, the file is gone and the
 * upload page reports the hand-over as unreadable.
 */
export const BULK_EDIT_KEY = 'bulkEditDocuments';
export const NEW_REVISION_KEY = 'newRevisionData';
export const PRESELECTED_KEY = 'preselectedDocuments';

export interface NewRevisionData {
	file: { name: string; type: string; size: number };
	documentNumber: string;
	title: string;
	typeId: string;
	disciplineId: string;
	statusId: string;
	authorOrganisationId: string;
	notes: string;
	revision: string;
}

let pendingFile: File | null = null;

export function storeNewRevision(file: File, data: Omit<NewRevisionData, 'file'>, storage: Storage = sessionStorage): void {
	pendingFile = file;
	const value: NewRevisionData = { ...data, file: { name: file.name, type: file.type, size: file.size } };
	storage.setItem(NEW_REVISION_KEY, JSON.stringify(value));
}

/** Reads and removes the hand-over; null when there is none or it cannot be read (with its file). */
export function takeNewRevision(storage: Storage = sessionStorage): { data: NewRevisionData; file: File } | null | 'unreadable' {
	const raw = storage.getItem(NEW_REVISION_KEY);
	storage.removeItem(NEW_REVISION_KEY);
	const file = pendingFile;
	pendingFile = null;
	if (raw === null) return null;
	try {
		const data = JSON.parse(raw) as NewRevisionData;
		if (!file || typeof data !== 'object' || data === null || data.file?.name !== file.name) return 'unreadable';
		return { data, file };
	} catch {
		return 'unreadable';
	}
}
