/**
 * The calls of the upload page and the temporary-documents list that the register does not make
 * itself: storage, multipart, provisional records, saving in bulk, extraction, registering and the
 * document settings set-up.
 */
import { z } from 'zod';
import { call, commandAnswer, endpoint, type ApiResult, type Transport } from '$lib/api/core';
import { pageDataEndpoint } from '$lib/platform/page-data';
import { serviceFetch } from '$lib/platform/service';

export const uploadPageData = pageDataEndpoint('/api/project/{organisationId}/{projectId}/documents/upload');
export const tempPageData = pageDataEndpoint('/api/project/{organisationId}/{projectId}/documents/temp');

export const uploadPageSchema = z.object({ hasDocumentSettings: z.boolean().default(false), hasOrgTemplates: z.boolean().default(false) });
export type UploadPageData = z.output<typeof uploadPageSchema>;

const storedAnswer = z.object({ documentId: z.string().min(1) });

export const storeFile = endpoint('POST', '/api/files/storage', storedAnswer, 'Failed to parse response');
export const deleteStoredFile = endpoint('DELETE', '/api/files/storage', z.unknown(), 'Failed to delete file');
export const presignMultipart = endpoint(
	'POST',
	'/api/files/presigned-multipart-url',
	z.object({ uploadId: z.string().min(1), parts: z.array(z.object({ partNumber: z.number().int(), presignedUrl: z.string().min(1) })) }),
	'Failed to start multipart upload'
);
export const completeMultipart = endpoint('POST', '/api/files/complete-multipart-upload', storedAnswer, 'Failed to complete multipart upload');

export const createRecord = endpoint(
	'POST',
	'/api/documents/register/create',
	z.object({ data: z.object({ registerId: z.string().nullish(), organisationUserId: z.string().nullish() }).passthrough() }),
	'Failed to create document record'
);

const typedAnswer = z.object({ type: z.string().optional(), message: z.string().optional() });
const gridAnswer = typedAnswer.extend({
	details: z.object({ failed: z.number().optional(), failedIds: z.array(z.string()).optional() }).optional()
});

export const recordFields = z
	.object({
		id: z.string().nullish(),
		documentId: z.string().nullish(),
		fileName: z.string().nullish(),
		documentNumber: z.string().nullish(),
		title: z.string().nullish(),
		typeId: z.string().nullish(),
		revision: z.string().nullish(),
		revisionDate: z.string().nullish(),
		statusId: z.string().nullish(),
		disciplineId: z.string().nullish(),
		notes: z.string().nullish(),
		authorOrganisationId: z.string().nullish()
	})
	.passthrough();

export const loadRecord = endpoint('GET', '/api/documents/{documentId}', z.object({ data: recordFields }), 'Failed to load document');
export const saveRecord = endpoint('POST', '/api/documents/register', typedAnswer, 'Failed to update document');
export const bulkUpdate = endpoint('POST', '/api/documents/bulk-update', typedAnswer, 'Failed to update documents');
export const saveGrid = endpoint('POST', '/api/documents/register-gridview', gridAnswer, 'Failed to save changes');
export const processDocument = endpoint(
	'POST',
	'/api/documents/{documentId}/process',
	z.object({ data: z.record(z.string(), z.unknown()).default({}) }),
	'Failed to process file'
);
export const updateFields = endpoint('PATCH', '/api/documents/{documentId}/update-fields', z.unknown(), 'Failed to update fields');
export const registerStatus = endpoint('POST', '/api/documents/register-status', typedAnswer, 'Failed to register documents');
export const tempStatus = endpoint('POST', '/api/documents/temp-status', typedAnswer, 'Failed to save in temporary files');
export const deleteRecord = endpoint('DELETE', '/api/documents/{documentId}', commandAnswer, 'Failed to delete document');

const option = z.object({ id: z.string(), name: z.string(), level: z.string().nullish() }).passthrough();
export type MetadataOption = z.output<typeof option>;
export const optionLists = endpoint(
	'GET',
	'/api/documents/templates/load-for-upload',
	z.object({
		data: z.object({
			documentTypes: z.array(option).default([]),
			documentStatuses: z.array(option).default([]),
			documentDisciplines: z.array(option).default([])
		})
	}),
	'Error loading document templates'
);
export const projectOrganisations = endpoint(
	'GET',
	'/api/documents/project-user-organisations',
	z.object({ data: z.array(z.object({ id: z.string(), name: z.string() }).passthrough()) }),
	'Error loading project organisations'
);

export const activateDocumentSettings = endpoint(
	'POST',
	'/api/projects/{projectId}/activate-templates/documents',
	z.unknown(),
	'Failed to activate document settings'
);
const created = z.unknown();
export const projectTypeDefaults = endpoint(
	'POST',
	'/api/projects/{projectId}/documents/templates/document-types/defaults',
	created,
	'Failed to create document settings'
);
export const projectStatusDefaults = endpoint(
	'POST',
	'/api/projects/{projectId}/documents/templates/document-statuses/defaults',
	created,
	'Failed to create document settings'
);
export const projectDisciplineDefaults = endpoint(
	'POST',
	'/api/projects/{projectId}/documents/templates/document-disciplines/defaults',
	created,
	'Failed to create document settings'
);

export type EditableData = z.output<typeof recordFields>;

/**
 * The requests of the upload page, bundled so its state can be driven by a fake in tests. Each
 * takes the scope it needs; `send` defaults to `serviceFetch`.
 */
export function uploadCalls(send?: Transport) {
	const withSend = send ? { send } : {};
	return {
		createRecord: (body: Record<string, unknown>) => call(createRecord, { body, ...withSend }),
		loadRecord: (documentId: string) => call(loadRecord, { params: { documentId }, ...withSend }),
		saveRecord: (body: Record<string, unknown>) => call(saveRecord, { body, ...withSend }),
		bulkUpdate: (body: Record<string, unknown>) => call(bulkUpdate, { body, ...withSend }),
		saveGrid: (records: Record<string, unknown>[]) => call(saveGrid, { body: records, ...withSend }),
		process: (documentId: string, patterns: unknown, signal?: AbortSignal) =>
			call(processDocument, {
				params: { documentId },
				body: patterns ? { patterns } : {},
				send: (path, init) => (send ?? serviceFetch)(path, { ...init, signal })
			}),
		updateFields: (documentId: string, body: Record<string, string>) => call(updateFields, { params: { documentId }, body, ...withSend }),
		registerStatus: (documentIds: string[]) => call(registerStatus, { body: { documentIds }, ...withSend }),
		tempStatus: (documentIds: string[]) => call(tempStatus, { body: { documentIds }, ...withSend }),
		deleteStored: (key: string) => call(deleteStoredFile, { query: { key }, ...withSend }),
		deleteRecord: (documentId: string) => call(deleteRecord, { params: { documentId }, ...withSend }),
		optionLists: (organisationId: string, projectId: string) => call(optionLists, { query: { organisationId, projectId }, ...withSend }),
		projectOrganisations: (projectId: string) => call(projectOrganisations, { query: { projectId }, ...withSend })
	};
}

export type UploadCalls = ReturnType<typeof uploadCalls>;

/** "activate" the organisation's settings for the project. */
export function activateSettings(organisationId: string, projectId: string): Promise<ApiResult<unknown>> {
	return call(activateDocumentSettings, { params: { projectId }, body: { organisationId } });
}

/** "create defaults": the three default sets; fails only when both types and statuses fail. */
export async function createDefaultSettings(organisationId: string, projectId: string): Promise<ApiResult<unknown>> {
	const options = { params: { projectId }, body: { organisationId } };
	const [types, statuses] = await Promise.all([
		call(projectTypeDefaults, options),
		call(projectStatusDefaults, options),
		call(projectDisciplineDefaults, options)
	]);
	if (!types.ok && !statuses.ok) return types;
	return { ok: true, data: null };
}
