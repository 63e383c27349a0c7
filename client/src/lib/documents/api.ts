/**
 * Typed calls of the document register: its page data, a document's detail and editable record,
 * saving, obsolescence, deletion, previews and downloads, plus the option lists (types, statuses,
 * disciplines) and the project's organisations that the upload page and the configuration share.
 *
 * `id` and `documentId` of a revision are the same value: the id of its stored file.
 */
import { z } from 'zod';
import { text, str, list } from '$lib/api/schemas';
import { call, callPath, commandAnswer, endpoint, type Transport } from '$lib/api/core';
import { serviceFetch } from '$lib/platform/service';

export const STATUS_STYLES = ['default', 'secondary', 'destructive', 'warning', 'success', 'outline'] as const;
export type StatusStyle = (typeof STATUS_STYLES)[number];
const statusStyle = z
	.string()
	.nullish()
	.transform((value): StatusStyle => ((STATUS_STYLES as readonly string[]).includes(value ?? '') ? (value as StatusStyle) : 'default'));

export const documentAuthor = z.object({
	name: text,
	email: text,
	avatarUrl: text,
	avatarStorageKey: text,
	organisation: text,
	organisationUserId: text
});
export type DocumentAuthor = z.infer<typeof documentAuthor>;

/** One document revision as the register lists it. */
export const registerRow = z.object({
	id: z.string(),
	documentNumber: str,
	documentName: str,
	fileName: str,
	revision: str,
	status: str,
	discipline: str,
	type: str,
	dateModified: text,
	revisionDate: text,
	dateCreated: text,
	createdBy: text,
	size: z.number().nullish(),
	author: documentAuthor.nullish(),
	organisation: str,
	organisationId: text,
	projectId: text,
	hasMail: z.boolean().nullish(),
	isOlderRevision: z.boolean().nullish(),
	obsolete: z.number().nullish(),
	contentType: text,
	hasThumbnail: z.boolean().nullish(),
	thumbnailStorageKey: text,
	thumbnailGeneratedAt: text
});
export type RegisterRow = z.infer<typeof registerRow>;

export const revisionEntry = z.object({
	documentId: z.string(),
	revision: str,
	revisionDate: text,
	hasMail: z.boolean().nullish()
});
export type RevisionEntry = z.infer<typeof revisionEntry>;

export const documentStatusOption = z.object({ name: z.string(), documentStatusStyle: statusStyle });
export type DocumentStatusOption = z.infer<typeof documentStatusOption>;

/**
 * The register's page data (`documents`): the current rows (`data`) and the statuses. Every
 * revision (`allDocuments`) and the revision history come on request, from `registerHistory` and
 * `revisions`. The temporary-documents page has the same lists, all in its page data.
 */
export const registerPageData = z.object({
	data: list(registerRow),
	allDocuments: list(registerRow),
	revisionHistory: z
		.record(z.string(), list(revisionEntry))
		.nullish()
		.transform((value) => value ?? {}),
	documentStatuses: list(documentStatusOption)
});
export type RegisterPageData = z.infer<typeof registerPageData>;
export type RevisionHistory = RegisterPageData['revisionHistory'];

/** The revision history of rows listed as the service lists them: by number, newest first. */
export function historyOf(rows: readonly RegisterRow[]): RevisionHistory {
	const history: RevisionHistory = {};
	for (const row of rows)
		(history[row.documentNumber] ??= []).push({ documentId: row.id, revision: row.revision, revisionDate: row.revisionDate, hasMail: row.hasMail });
	return history;
}

const storedFile = z.object({ id: z.string(), fileName: str, contentType: text, contentLength: z.number().nullish() });

const detailMetadata = z.object({
	documentNumber: str,
	title: str,
	revision: str,
	revisionDate: text,
	status: str,
	type: str,
	discipline: str,
	notes: text,
	registered: z.number().nullish(),
	dateCreated: text,
	dateModified: text
});

const personSummary = z.object({ firstName: text, lastName: text, email: text, avatarUrl: text, avatarStorageKey: text });

export const documentRevision = z.object({ document: storedFile, metadata: detailMetadata, hasMail: z.boolean().nullish() });
export type DocumentRevision = z.infer<typeof documentRevision>;

export const mailReference = z.object({
	mailItem: z.object({ id: z.string(), subject: text, mailNumber: text, dateCreated: text }),
	fromUser: personSummary.nullish(),
	fromOrganisation: z.object({ name: text }).nullish()
});
export type MailReference = z.infer<typeof mailReference>;

/** The properties page's data. */
export const documentDetail = z.object({
	document: z.object({
		document: storedFile,
		metadata: detailMetadata,
		author: personSummary.nullish(),
		authorOrganisation: z.object({ id: text, name: text }).nullish()
	}),
	revisions: list(documentRevision),
	mailReferences: list(mailReference)
});
export type DocumentDetail = z.infer<typeof documentDetail>;

/** The record the Edit Document sheet and the upload page edit. */
export const editableDocument = z.object({
	id: z.string(),
	documentId: z.string(),
	fileName: str,
	documentNumber: str,
	title: str,
	typeId: str,
	revision: str,
	revisionDate: text,
	statusId: str,
	disciplineId: str,
	notes: str,
	authorOrganisationId: str
});
export type EditableDocument = z.infer<typeof editableDocument>;

/** What `POST /api/documents/register` takes: missing strings go as "", a missing date as null. */
export interface DocumentRecordInput {
	id: string;
	documentNumber: string;
	title: string;
	typeId: string;
	revision: string;
	revisionDate: string | null;
	statusId: string;
	disciplineId: string;
	notes: string;
	authorOrganisationId: string;
}

export function recordInput(record: Partial<EditableDocument> & { id: string }): DocumentRecordInput {
	return {
		id: record.id,
		documentNumber: record.documentNumber ?? '',
		title: record.title ?? '',
		typeId: record.typeId ?? '',
		revision: record.revision ?? '',
		revisionDate: record.revisionDate || null,
		statusId: record.statusId ?? '',
		disciplineId: record.disciplineId ?? '',
		notes: record.notes ?? '',
		authorOrganisationId: record.authorOrganisationId ?? ''
	};
}

export const metadataOption = z.object({ id: z.string(), name: z.string(), level: str });
export type MetadataOption = z.infer<typeof metadataOption>;
/** "Org" for organisation-level options, "Project" for the project's own. */
export const optionLevelLabel = (option: Pick<MetadataOption, 'level'>) => (option.level === 'organisation' ? 'Org' : 'Project');

export const metadataOptions = z.object({
	documentTypes: list(metadataOption),
	documentStatuses: list(metadataOption.extend({ documentStatusStyle: statusStyle })),
	documentDisciplines: list(metadataOption)
});
export type MetadataOptions = z.infer<typeof metadataOptions>;

export const projectOrganisationOption = z.object({ id: z.string(), name: str });
export type ProjectOrganisationOption = z.infer<typeof projectOrganisationOption>;

const pageCount = z.object({ pageCount: z.number().nullish(), isPDF: z.boolean().nullish() });

/** The record a registration creates for an uploaded file. */
export interface RegisterCreateInput {
	documentId: string;
	documentNumber: string;
	title: string;
	revision: string;
	organisationId: string;
	typeId?: string | null;
	statusId?: string | null;
	disciplineId?: string | null;
	discipline?: string;
	authorOrganisationId?: string | null;
	notes?: string;
	revisionDate?: string | null;
	registered?: number;
}

const binary = z.unknown();

export const documentEndpoints = {
	registerPage: endpoint(
		'GET',
		'/api/project/{organisationId}/{projectId}/documents/register',
		z.object({ documents: registerPageData }),
		'Failed to load documents'
	),
	registerHistory: endpoint(
		'GET',
		'/api/project/{organisationId}/{projectId}/documents/register',
		z.object({ documents: z.object({ allDocuments: list(registerRow) }) }),
		'Failed to load document history'
	),
	revisions: endpoint(
		'GET',
		'/api/project/{organisationId}/{projectId}/documents/register',
		z.object({ documents: z.object({ revisionHistory: registerPageData.shape.revisionHistory }) }),
		'Failed to load revision history'
	),
	detail: endpoint(
		'GET',
		'/api/project/{organisationId}/{projectId}/documents/{documentId}',
		z.object({ document: z.unknown() }).loose(),
		'Failed to load document'
	),
	record: endpoint('GET', '/api/documents/{id}', z.object({ data: editableDocument }), 'Failed to load document details'),
	save: endpoint('POST', '/api/documents/register', z.object({ type: text, message: text }), 'Failed to update document'),
	options: endpoint('GET', '/api/documents/templates/load-for-upload', z.object({ data: metadataOptions }), 'Error loading document templates'),
	templates: endpoint(
		'GET',
		'/api/documents/templates',
		z.object({ documentTypes: list(metadataOption), documentStatuses: list(metadataOption), documentDisciplines: list(metadataOption) }).loose(),
		'Error loading document templates'
	),
	projectOrganisations: endpoint(
		'GET',
		'/api/documents/project-user-organisations',
		z.object({ data: list(projectOrganisationOption) }),
		'Error loading project organisations'
	),
	pageCount: endpoint('GET', '/api/documents/{id}/pagecount', z.object({ data: pageCount }), 'Failed to count pages'),
	markObsolete: endpoint('POST', '/api/documents/mark-obsolete', commandAnswer, 'Failed to mark document as obsolete'),
	remove: endpoint('DELETE', '/api/documents/{id}', commandAnswer, 'Failed to delete document'),
	registerCreate: endpoint(
		'POST',
		'/api/documents/register/create',
		z.object({ data: z.object({ registerId: text, organisationUserId: text }).nullish() }),
		'Failed to register document'
	),
	storeFile: endpoint('POST', '/api/files/storage', z.object({ documentId: z.string() }), 'Failed to upload file'),
	// Answered with bytes, not JSON: sent by the raw helpers below, declared for the route contract.
	preview: endpoint('GET', '/api/documents/{id}/preview', binary, 'Failed to preview document'),
	download: endpoint('GET', '/api/documents/{id}/download', binary, 'Failed to download document'),
	combinePdfs: endpoint('POST', '/api/documents/combinepdfs', binary, 'Failed to combine PDFs'),
	downloadZip: endpoint('POST', '/api/documents/downloadzip', binary, 'Failed to create ZIP file'),
	thumbnail: endpoint('GET', '/api/{organisationId}/{projectId}/documents/{id}/thumbnail', binary, 'No preview')
};

/** Where a document's bytes and thumbnail are read (for frames, images and downloads). */
export const documentPaths = {
	preview: (id: string) => callPath(documentEndpoints.preview, { id }),
	download: (id: string) => callPath(documentEndpoints.download, { id }),
	thumbnail: (organisationId: string, projectId: string, id: string) => callPath(documentEndpoints.thumbnail, { organisationId, projectId, id })
};

/** The calls over a given transport; pages use `documentsApi`, tests bring their own. */
export function documentCalls(send?: Transport) {
	const e = documentEndpoints;
	const post = (path: string, body: unknown) =>
		(send ?? serviceFetch)(path, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
	return {
		registerPage: (organisationId: string, projectId: string) => call(e.registerPage, { params: { organisationId, projectId }, send }),
		/** Every revision the caller may see (Document History). */
		registerHistory: (organisationId: string, projectId: string) =>
			call(e.registerHistory, { params: { organisationId, projectId }, query: { history: 'true' }, send }),
		/** One number's revisions, newest first. */
		revisions: (organisationId: string, projectId: string, documentNumber: string) =>
			call(e.revisions, { params: { organisationId, projectId }, query: { revisions: documentNumber }, send }),
		detail: async (organisationId: string, projectId: string, documentId: string) => {
			const result = await call(e.detail, { params: { organisationId, projectId, documentId }, send });
			if (!result.ok) return result;
			const checked = documentDetail.safeParse(result.data);
			if (!checked.success) {
				console.error('[documents] the document detail does not have the expected shape', checked.error.issues);
				return { ok: false as const, status: 200, error: e.detail.failure, fieldErrors: {} };
			}
			return { ok: true as const, data: checked.data };
		},
		record: (id: string) => call(e.record, { params: { id }, send }),
		save: (record: DocumentRecordInput) => call(e.save, { body: record, send }),
		options: (organisationId: string, projectId: string) => call(e.options, { query: { organisationId, projectId }, send }),
		templates: (organisationId: string, projectId: string) => call(e.templates, { query: { organisationId, projectId }, send }),
		projectOrganisations: (projectId: string) => call(e.projectOrganisations, { query: { projectId }, send }),
		pageCount: (id: string) => call(e.pageCount, { params: { id }, send }),
		markObsolete: (documentIds: string[]) => call(e.markObsolete, { body: { documentIds }, send }),
		remove: (id: string) => call(e.remove, { params: { id }, send }),
		registerCreate: (input: RegisterCreateInput) => call(e.registerCreate, { body: input, send }),
		/** Stores one file in a single request; the key is the client's label for it. */
		storeFile: (file: Blob, fileName: string, scope: { key: string; contentType: string; projectId: string; organisationId: string }) => {
			const form = new FormData();
			form.append('file', file, fileName);
			return call(e.storeFile, { query: scope, body: form, send });
		},
		/** The raw answers of the byte routes: the caller saves or shows them. */
		fetchDownload: (id: string) => (send ?? serviceFetch)(documentPaths.download(id)),
		fetchPreview: (id: string) => (send ?? serviceFetch)(documentPaths.preview(id)),
		fetchCombinedPdf: (documentIds: string[]) => post(callPath(e.combinePdfs), { documentIds }),
		fetchZip: (documentIds: string[]) => post(callPath(e.downloadZip), { documentIds })
	};
}

export const documentsApi = documentCalls();
