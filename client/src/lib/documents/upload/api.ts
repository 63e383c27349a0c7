/**
 * The calls of the upload page and the temporary-documents list that the register does not make
 * itself: storage, multipart, provisional records, saving in bulk, extraction, registering and the
 * document settings set-up.
 */
import { z } from 'zod';
import { call, endpoint, type ApiResult, type Transport } from '$lib/api/core';
import { documentCalls, documentEndpoints, type RegisterCreateInput } from '../api';
import { pageDataEndpoint } from '$lib/platform/page-data';
import { serviceFetch } from '$lib/platform/service';

export const uploadPageData = pageDataEndpoint('/api/project/{organisationId}/{projectId}/documents/upload');
export const tempPageData = pageDataEndpoint('/api/project/{organisationId}/{projectId}/documents/temp');

export const uploadPageSchema = z.object({ hasDocumentSettings: z.boolean().default(false), hasOrgTemplates: z.boolean().default(false) });
export type UploadPageData = z.output<typeof uploadPageSchema>;

const storedAnswer = z.object({ documentId: z.string().min(1) });

/** The single-request upload, declared with the register's calls. */
export const storeFile = documentEndpoints.storeFile;
export const deleteStoredFile = endpoint('DELETE', '/api/files/storage', z.unknown(), 'Failed to delete file');
export const presignMultipart = endpoint(
	'POST',
	'/api/files/presigned-multipart-url',
	z.object({ uploadId: z.string().min(1), parts: z.array(z.object({ partNumber: z.number().int(), presignedUrl: z.string().min(1) })) }),
	'Failed to start multipart upload'
);
export const completeMultipart = endpoint('POST', '/api/files/complete-multipart-upload', storedAnswer, 'Failed to complete multipart upload');

const typedAnswer = z.object({ type: z.string().nullish(), message: z.string().nullish() });
const gridAnswer = typedAnswer.extend({
	details: z.object({ failed: z.number().nullish(), failedIds: z.array(z.string()).nullish() }).nullish()
});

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

/**
 * The requests of the upload page, bundled so its state can be driven by a fake in tests. Each
 * takes the scope it needs; `send` defaults to `serviceFetch`.
 */
export function uploadCalls(send?: Transport) {
	const withSend = send ? { send } : {};
	const register = documentCalls(send);
	return {
		createRecord: (body: RegisterCreateInput) => register.registerCreate(body),
		loadRecord: (documentId: string) => register.record(documentId),
		saveRecord: (body: Record<string, unknown>) => call(documentEndpoints.save, { body, ...withSend }),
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
		deleteRecord: (documentId: string) => register.remove(documentId),
		optionLists: (organisationId: string, projectId: string) => register.options(organisationId, projectId),
		projectOrganisations: (projectId: string) => register.projectOrganisations(projectId)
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
