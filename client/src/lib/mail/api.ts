/**
 * Typed calls of project mail as the reader sees it: the inbox and drafts lists, one item with its
 * thread, the status and response changes (sent to the item's own page address), the status
 * history, deleting, and where attachments and the two ZIPs are read.
 *
 * The service may leave out what a list or a page does not need; every schema here takes missing
 * and null fields and hands the screens strings, lists and normalised attachments all the same.
 */
import { z } from 'zod';
import { text, str, list, figure } from '$lib/api/schemas';
import { call, callPath, commandAnswer, endpoint, type Transport } from '$lib/api/core';
import { serviceFetch } from '$lib/platform/service';
import { normaliseAttachment, type MailAttachment } from './format';

/** An organisation as a name: the service sends either the name or an object holding it. */
const organisationName = z
	.union([z.string(), z.object({ name: text }).loose()])
	.nullish()
	.transform((value) => (typeof value === 'string' ? value : (value?.name ?? '')));

/** 1, true or "1" for a draft. */
const flag = z
	.union([z.boolean(), z.number(), z.string()])
	.nullish()
	.transform((value) => value === true || value === 1 || value === '1' || value === 'true');

/** One attachment however the service names its fields (see `normaliseAttachment`). */
export const attachment = z
	.object({
		id: z.union([z.string(), z.number()]).nullish(),
		name: text,
		fileName: text,
		size: figure,
		contentLength: figure,
		type: text,
		contentType: text,
		key: text,
		storageKey: text,
		referenceType: text,
		attachmentType: text,
		referenceId: text
	})
	.loose()
	.transform((raw): MailAttachment => normaliseAttachment(raw));

export const mailStatus = z.object({ id: z.string(), name: str, description: text, style: text });
export type MailStatus = z.infer<typeof mailStatus>;
const namedRef = z.object({ id: str, name: str, style: text }).loose();
export type NamedRef = z.infer<typeof namedRef>;

export const mailRecipientRow = z.object({
	email: str,
	name: text,
	organisation: organisationName,
	type: z
		.string()
		.nullish()
		.transform((value): 'to' | 'cc' => (value === 'cc' ? 'cc' : 'to')),
	dateJoined: text,
	avatarUrl: text,
	avatarStorageKey: text
});
export type MailRecipientRow = z.infer<typeof mailRecipientRow>;

/** One row of the inbox or the drafts. */
export const mailRow = z.object({
	id: z.string(),
	mailNumber: str,
	subject: str,
	body: str,
	dateCreated: str,
	fromName: str,
	fromEmail: str,
	fromOrganisation: organisationName,
	organisationUserId: text,
	fromUser: z.object({ avatarUrl: text, avatarStorageKey: text }).loose().nullish(),
	recipients: list(mailRecipientRow),
	type: z
		.string()
		.nullish()
		.transform((value): 'inbound' | 'outbound' => (value === 'outbound' ? 'outbound' : 'inbound')),
	status: namedRef.nullish(),
	attachments: list(attachment)
});
export type MailRow = z.infer<typeof mailRow>;

export const mailTypeOption = z.object({ id: z.string(), name: str, description: text, isOrgLevel: flag });
export type MailTypeOption = z.infer<typeof mailTypeOption>;

export const inboxData = z.object({ items: list(mailRow), mailTypes: list(mailTypeOption), mailStatuses: list(mailStatus) });
export type InboxData = z.infer<typeof inboxData>;

/** The drafts: a list of rows, or an object holding them as `items`. */
const draftsData = z
	.union([z.array(mailRow), z.object({ items: list(mailRow) }).loose()])
	.nullish()
	.transform((value): MailRow[] => (Array.isArray(value) ? value : (value?.items ?? [])));

/** The statuses route answers a list, or an object holding it. */
const statusList = z
	.union([z.array(mailStatus), z.object({ mailStatuses: z.array(mailStatus) }).loose(), z.object({ statuses: z.array(mailStatus) }).loose()])
	.transform((value): MailStatus[] => {
		if (Array.isArray(value)) return value;
		if ('mailStatuses' in value) return value.mailStatuses as MailStatus[];
		return (value as { statuses: MailStatus[] }).statuses;
	});

export const mailPerson = z
	.object({
		firstName: text,
		lastName: text,
		email: text,
		avatarUrl: text,
		avatarStorageKey: text,
		organisation: organisationName,
		organisationLogoUrl: text,
		dateCreated: text,
		organisationUserId: text
	})
	.loose();
export type MailPerson = z.infer<typeof mailPerson>;

export const itemRecipient = z.object({
	type: z
		.string()
		.nullish()
		.transform((value): 'to' | 'cc' => (value === 'cc' ? 'cc' : 'to')),
	user: mailPerson.nullish().transform((value) => value ?? ({} as MailPerson))
});
export type ItemRecipient = z.infer<typeof itemRecipient>;

export const customField = z.object({
	name: str,
	fieldType: str,
	value: z
		.union([z.string(), z.number(), z.boolean()])
		.nullish()
		.transform((value) => (value === null || value === undefined ? '' : value))
});
export type CustomField = z.infer<typeof customField>;

const mailItemCore = z.object({
	id: z.string(),
	mailNumber: str,
	subject: str,
	body: str,
	dateCreated: str,
	isDraft: flag,
	responseDate: text
});
export type MailItemCore = z.infer<typeof mailItemCore>;

const mailTypeRef = z.object({ id: text, name: str }).loose().nullish();

/** A node of the conversation tree. */
export interface ThreadNode {
	id: string;
	subject: string;
	dateCreated: string;
	fromUser: MailPerson | null;
	mailType: string;
	status: string;
	isDraft: boolean;
	level: number;
	children: ThreadNode[];
}
const typeName = z
	.union([z.string(), z.object({ name: text }).loose()])
	.nullish()
	.transform((value) => (typeof value === 'string' ? value : (value?.name ?? '')));
export const threadNode: z.ZodType<ThreadNode, unknown> = z.lazy(() =>
	z.object({
		id: z.string(),
		subject: str,
		dateCreated: str,
		fromUser: mailPerson.nullish().transform((value) => value ?? null),
		mailType: typeName,
		status: typeName,
		isDraft: flag,
		level: z
			.number()
			.nullish()
			.transform((value) => value ?? 0),
		children: list(threadNode)
	})
);
/** The tree: one root, or a list of them. */
const threadRoots = z
	.union([threadNode, z.array(threadNode)])
	.nullish()
	.transform((value): ThreadNode[] => (value ? (Array.isArray(value) ? value : [value]) : []));

/** A recipient of an earlier item: the person itself, or an entry holding it as `user`. */
const recipientPerson = z.preprocess((value) => {
	if (value && typeof value === 'object' && 'user' in value && value.user && typeof value.user === 'object') {
		const entry = value as { email?: unknown; user: Record<string, unknown> };
		return { ...entry.user, email: entry.user.email ?? entry.email };
	}
	return value;
}, mailPerson);

export const parentMailItem = z.object({
	mailItem: mailItemCore,
	mailType: mailTypeRef,
	status: namedRef.nullish(),
	response: namedRef.nullish(),
	fromUser: mailPerson.nullish(),
	toRecipients: list(recipientPerson),
	ccRecipients: list(recipientPerson),
	attachments: list(attachment)
});
export type ParentMailItem = z.infer<typeof parentMailItem>;

/** A project address: a line of text, or its parts. */
const address = z
	.union([z.string(), z.record(z.string(), z.unknown())])
	.nullish()
	.transform((value) => {
		if (!value) return '';
		if (typeof value === 'string') return value;
		return Object.entries(value)
			.filter(([key, part]) => typeof part === 'string' && part.trim() && !/id$/i.test(key) && !/^date/i.test(key))
			.map(([, part]) => String(part).trim())
			.join(', ');
	});

export const mailResponse = z.object({ id: z.string(), name: str, description: text });
export type MailResponse = z.infer<typeof mailResponse>;

export const mailItemPage = z.object({
	mailItem: mailItemCore,
	mailType: mailTypeRef,
	status: namedRef.nullish(),
	response: namedRef.nullish(),
	fromUser: mailPerson.nullish(),
	recipients: list(itemRecipient),
	attachments: list(attachment),
	customFields: list(customField),
	mailStatuses: list(mailStatus),
	mailResponses: list(mailResponse),
	project: z.object({ name: str, address, logo: text }).loose().nullish(),
	mailThread: threadRoots,
	parentMailItems: list(parentMailItem)
});
export type MailItemPage = z.infer<typeof mailItemPage>;

export const statusChange = z.object({
	statusName: str,
	dateCreated: str,
	user: z.object({ firstName: text, lastName: text, email: text }).loose().nullish(),
	organisation: z.object({ name: text }).loose().nullish()
});
export type StatusChange = z.infer<typeof statusChange>;

const binary = z.unknown();

export const mailEndpoints = {
	inbox: endpoint('GET', '/api/project/{organisationId}/{projectId}/mail/inbox', z.object({ inboxData }), 'Failed to load mail inbox'),
	drafts: endpoint('GET', '/api/project/{organisationId}/{projectId}/mail/drafts', z.object({ draftsData }), 'Failed to load drafts'),
	item: endpoint('GET', '/api/project/{organisationId}/{projectId}/mail/{mailId}', mailItemPage, 'Failed to load mail'),
	statuses: endpoint('GET', '/api/mail/{organisationId}/{projectId}/statuses', statusList, 'Failed to load mail statuses'),
	// The item's own page address answers the changes and the history.
	update: endpoint('PATCH', '/{organisationId}/{projectId}/mail/{mailId}', commandAnswer, 'Failed to update mail'),
	statusHistory: endpoint(
		'GET',
		'/{organisationId}/{projectId}/mail/{mailId}/status-history',
		z.object({ statusChanges: list(statusChange) }),
		'Failed to load status history'
	),
	remove: endpoint('DELETE', '/api/mail/{organisationId}/{projectId}/{mailId}', commandAnswer, 'Failed to delete mail'),
	removeDraft: endpoint('DELETE', '/api/mail/{organisationId}/{projectId}/drafts/{draftId}', commandAnswer, 'Failed to delete draft'),
	// Answered with bytes: read by the raw helpers below, declared for the route contract.
	attachment: endpoint('GET', '/api/files/mail-attachments/{key}', binary, 'Failed to download file'),
	attachmentsZip: endpoint('GET', '/api/files/mail-attachments/download-all/{mailId}', binary, 'Failed to download attachments'),
	documentsZip: endpoint('GET', '/api/files/mail-attachments/download-documents/{mailId}', binary, 'Failed to download documents')
} as const;

const ATTACHMENT_PREFIX = 'mail-attachments/';

/** Where the bytes of attachments and their ZIPs are read. */
export const mailPaths = {
	/** An uploaded file by its storage key (with or without its "mail-attachments/" folder); `preview` asks for it to be shown rather than saved. */
	file: (storageKey: string, preview = false): string => {
		const key = storageKey.startsWith(ATTACHMENT_PREFIX) ? storageKey.slice(ATTACHMENT_PREFIX.length) : storageKey;
		return callPath(mailEndpoints.attachment, { key }, preview ? { preview: 'true' } : undefined);
	},
	attachmentsZip: (mailId: string) => callPath(mailEndpoints.attachmentsZip, { mailId }),
	documentsZip: (mailId: string) => callPath(mailEndpoints.documentsZip, { mailId })
};

export function mailCalls(send: Transport = serviceFetch) {
	const e = mailEndpoints;
	return {
		inbox: (organisationId: string, projectId: string) => call(e.inbox, { params: { organisationId, projectId }, send }),
		drafts: (organisationId: string, projectId: string) => call(e.drafts, { params: { organisationId, projectId }, send }),
		item: (organisationId: string, projectId: string, mailId: string) => call(e.item, { params: { organisationId, projectId, mailId }, send }),
		statuses: (organisationId: string, projectId: string) => call(e.statuses, { params: { organisationId, projectId }, send }),
		/** Sets (or with null clears) the item's status. */
		setStatus: (organisationId: string, projectId: string, mailId: string, status: string | null) =>
			call(e.update, { params: { organisationId, projectId, mailId }, body: { status }, send }),
		/** Sets (or with nulls clears) the required response and its due date. */
		setResponse: (organisationId: string, projectId: string, mailId: string, response: string | null, responseDate: string | null) =>
			call(e.update, { params: { organisationId, projectId, mailId }, body: { response, responseDate }, send }),
		statusHistory: (organisationId: string, projectId: string, mailId: string) =>
			call(e.statusHistory, { params: { organisationId, projectId, mailId }, send }),
		remove: (organisationId: string, projectId: string, mailId: string) => call(e.remove, { params: { organisationId, projectId, mailId }, send }),
		removeDraft: (organisationId: string, projectId: string, draftId: string) =>
			call(e.removeDraft, { params: { organisationId, projectId, draftId }, send }),
		/** The raw answer of a byte route: the caller saves or shows it. */
		fetchBytes: (path: string) => send(path)
	};
}

export const mailApi = mailCalls();
