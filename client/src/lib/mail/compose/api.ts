/**
 * Typed calls of the composition page: its page data (prepared by the service from the page's own
 * query string), sending and saving drafts, a mail type's custom fields, a distribution group's
 * members, attachment storage, pasted images and the mail settings set-up of a project.
 */
import { z } from 'zod';
import { text, str, list } from '$lib/api/schemas';
import { call, callPath, endpoint, type Transport } from '$lib/api/core';
import { serviceFetch } from '$lib/platform/service';
import { registerRow, revisionEntry } from '$lib/documents/api';
import { groupCalls } from '$lib/groups/api';

const flag = z
	.union([z.boolean(), z.number()])
	.nullish()
	.transform((value) => value === true || value === 1);

export const mailTypeOption = z.object({ id: z.string(), name: str, description: text, mailTypePrefix: text });
export type MailTypeOption = z.infer<typeof mailTypeOption>;
export const mailStatusOption = z.object({ id: z.string(), name: str, description: text, mailStatusStyle: text });
export type MailStatusOption = z.infer<typeof mailStatusOption>;
export const mailResponseOption = z.object({ id: z.string(), name: str, description: text });
export type MailResponseOption = z.infer<typeof mailResponseOption>;

export const composeUser = z.object({
	id: str,
	firstName: str,
	lastName: str,
	email: str,
	organisationUserId: str,
	avatarUrl: text,
	avatarStorageKey: text
});
export type ComposeUser = z.infer<typeof composeUser>;
export const usersOfOrganisation = z.object({ name: str, users: list(composeUser) });
export type ComposeOrganisation = z.infer<typeof usersOfOrganisation>;

const groupMember = z.object({
	id: str,
	organisationUserId: str,
	user: z.object({ id: str, firstName: str, lastName: str, email: str }).nullish()
});
export const composeGroup = z.object({ id: z.string(), name: str, description: text, members: list(groupMember) });
export type ComposeGroup = z.infer<typeof composeGroup>;

export const textTemplate = z.object({
	id: z.string(),
	name: str,
	description: text,
	content: str,
	mailTypeIds: z.array(z.string()).nullish(),
	userId: text,
	projectId: text,
	organisationId: text
});
export type TextTemplate = z.infer<typeof textTemplate>;
export const signature = z.object({
	id: z.string(),
	name: str,
	description: text,
	content: str,
	isDefaultNew: flag,
	isDefaultReply: flag,
	isDefaultForward: flag
});
export type Signature = z.infer<typeof signature>;

/** A mail row that a mail reference may name. */
export const mailItemRow = z.object({
	id: z.string(),
	mailNumber: str,
	subject: str,
	dateCreated: text,
	fromName: text,
	fromOrganisation: text,
	type: text,
	status: z.object({ id: text, name: text }).nullish()
});
export type MailItemRow = z.infer<typeof mailItemRow>;

export const storedAttachment = z.object({
	name: str,
	size: z.number().nullish(),
	type: text,
	key: text,
	attachmentType: text,
	referenceDocumentId: text,
	referenceMailId: text
});
export type StoredAttachment = z.infer<typeof storedAttachment>;

const trailPerson = z.object({ firstName: text, lastName: text, email: text, organisation: text });
const trailRecipient = z.object({ user: trailPerson.nullish(), email: text, name: text });
/** An earlier mail of the chain, shown under the form. */
export const trailItem = z.object({
	mailItem: z.object({ id: z.string(), mailNumber: text, subject: text, body: text, dateCreated: text }),
	mailType: z.object({ name: text }).nullish(),
	status: z.object({ name: text }).nullish(),
	fromUser: trailPerson.nullish(),
	toRecipients: list(trailRecipient),
	ccRecipients: list(trailRecipient),
	attachments: list(storedAttachment)
});
export type TrailItem = z.infer<typeof trailItem>;

export const composePageData = z.object({
	form: z.record(z.string(), z.unknown()).nullish(),
	mailTypes: list(mailTypeOption),
	mailStatuses: list(mailStatusOption),
	mailResponses: list(mailResponseOption),
	usersByOrg: list(usersOfOrganisation),
	distributionGroups: list(composeGroup),
	documents: list(registerRow),
	allDocuments: list(registerRow),
	revisionHistory: z
		.record(z.string(), list(revisionEntry))
		.nullish()
		.transform((value) => value ?? {}),
	items: list(mailItemRow),
	mailTextTemplates: list(textTemplate),
	mailSignatures: list(signature),
	mailTrail: list(trailItem),
	hasOrgTemplates: flag
});
export type ComposePageData = z.infer<typeof composePageData>;

export const customField = z.object({
	id: z.string(),
	name: str,
	fieldType: z
		.string()
		.nullish()
		.transform((value) => (value === 'number' || value === 'currency' || value === 'date' ? value : 'text')),
	required: flag
});
export type CustomField = z.infer<typeof customField>;

const submitAnswer = z.object({ message: text, error: text, redirectTo: text });
const keyAnswer = z.object({ key: z.string().min(1) });
const imageAnswer = z.object({ url: z.string().min(1), name: text });

export const composeEndpoints = {
	page: endpoint('GET', '/api/project/{organisationId}/{projectId}/mail/create', composePageData, 'Failed to load the mail form'),
	submit: endpoint('POST', '/api/projects/{projectId}/mail', submitAnswer, 'Failed to submit form'),
	customFields: endpoint(
		'GET',
		'/api/mail/mail-types/{mailTypeId}/custom-fields',
		z.object({ fields: list(customField) }),
		'Failed to fetch custom fields'
	),
	storeFile: endpoint('POST', '/api/files/storage', keyAnswer, 'Upload failed'),
	deleteFile: endpoint('DELETE', '/api/files/storage', z.unknown(), 'Failed to delete file'),
	image: endpoint('POST', '/api/mail/images', imageAnswer, 'Failed to upload image. Please try again.'),
	activate: endpoint('POST', '/api/projects/{projectId}/activate-templates/mail', z.unknown(), 'Failed to activate mail settings'),
	typeDefaults: endpoint('POST', '/api/projects/{projectId}/mail/templates/mail-types/defaults', z.unknown(), 'Failed to create mail settings'),
	statusDefaults: endpoint('POST', '/api/projects/{projectId}/mail/templates/mail-statuses/defaults', z.unknown(), 'Failed to create mail settings'),
	responseDefaults: endpoint(
		'POST',
		'/api/projects/{projectId}/mail/templates/mail-responses/defaults',
		z.unknown(),
		'Failed to create mail settings'
	)
};

/** The address a local attachment is downloaded from. */
export function attachmentUrl(key: string): string {
	const rest = key.startsWith('mail-attachments/') ? key.slice('mail-attachments/'.length) : key;
	return `/api/files/mail-attachments/${rest.split('/').map(encodeURIComponent).join('/')}`;
}

/** The address of the ZIP of a mail's uploaded files. */
export function attachmentsZipUrl(mailId: string): string {
	return `/api/files/mail-attachments/download-all/${encodeURIComponent(mailId)}`;
}

/** The address of a storage upload, for a request sent outside `call` (one with progress). */
export function storagePath(target: { key: string; contentType: string; projectId: string; organisationId: string }): string {
	return callPath(composeEndpoints.storeFile, undefined, { ...target });
}

export type SubmitAction = 'send' | 'draft';

export function composeCalls(send: Transport = serviceFetch) {
	const e = composeEndpoints;
	const groups = groupCalls(send);
	return {
		/** The page data; `search` is the page's own query string ("?reply=..."), passed on whole. */
		page: (organisationId: string, projectId: string, search: string) => {
			const query: Record<string, string> = {};
			for (const [key, value] of new URLSearchParams(search)) query[key] = value;
			return call(e.page, { params: { organisationId, projectId }, query, send });
		},
		submit: (projectId: string, action: SubmitAction, values: unknown, edit?: string) =>
			call(e.submit, { params: { projectId }, query: { action, edit: edit || undefined }, body: values, send }),
		customFields: (mailTypeId: string) => call(e.customFields, { params: { mailTypeId }, send }),
		groupMembers: (groupId: string) => groups.members(groupId),
		deleteFile: (key: string) => call(e.deleteFile, { query: { key }, send }),
		uploadImage: (file: File, projectId: string, organisationId: string) => {
			const form = new FormData();
			form.append('file', file, file.name || 'image');
			return call(e.image, { query: { projectId, organisationId }, body: form, send });
		},
		activate: (organisationId: string, projectId: string) => call(e.activate, { params: { projectId }, body: { organisationId }, send }),
		typeDefaults: (organisationId: string, projectId: string) => call(e.typeDefaults, { params: { projectId }, body: { organisationId }, send }),
		statusDefaults: (organisationId: string, projectId: string) => call(e.statusDefaults, { params: { projectId }, body: { organisationId }, send }),
		responseDefaults: (organisationId: string, projectId: string) =>
			call(e.responseDefaults, { params: { projectId }, body: { organisationId }, send })
	};
}

export type ComposeCalls = ReturnType<typeof composeCalls>;
export const composeApi = composeCalls();
