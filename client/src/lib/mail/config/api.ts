/**
 * Typed calls of the mail configuration: the mail types (with their custom fields and the types
 * offered for replies and forwards), statuses, responses and text templates of an organisation or
 * a project, their default sets, the activation of the organisation's items in a project, the
 * organisation's mail prefix, and a person's signatures and personal text templates.
 */
import { z } from 'zod';
import { call, commandAnswer, endpoint, type ApiResult, type Endpoint, type Transport } from '$lib/api/core';
import { list, str, text } from '$lib/api/schemas';
import { STATUS_STYLES, type StatusStyle } from '$lib/documents/api';
import { clientId } from '$lib/permissions/rules';
import { serviceFetch } from '$lib/platform/service';

export { STATUS_STYLES, type StatusStyle };

function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A record answered bare or under one of `keys` (or `data`). */
const under = <T extends z.ZodType>(schema: T, ...keys: string[]) =>
	z.preprocess((value) => {
		if (!isRecord(value)) return value;
		for (const key of [...keys, 'data']) if (key in value && value[key] !== undefined && value[key] !== null) return value[key];
		return value;
	}, schema);

/** 1/0 or true/false as read; absent is false. */
const flag = z
	.union([z.boolean(), z.number(), z.string()])
	.nullish()
	.transform((value) => value === true || value === 1 || value === '1' || value === 'true');

/** Whether an organisation item is used in the project; only the project page's lists carry it. */
const activeFlag = z
	.union([z.boolean(), z.number()])
	.nullish()
	.transform((value) => (value === null || value === undefined ? undefined : Boolean(value)));

const owned = {
	id: z.string(),
	name: z.string(),
	description: text.transform((value) => value ?? null),
	organisationId: text,
	projectId: text,
	isActive: activeFlag
};

export const mailType = z.object({ ...owned, mailTypePrefix: text.transform((value) => value ?? null) });
export type MailType = z.infer<typeof mailType>;

export const mailStatus = z.object({
	...owned,
	mailStatusStyle: z
		.string()
		.nullish()
		.transform((value): StatusStyle => ((STATUS_STYLES as readonly string[]).includes(value ?? '') ? (value as StatusStyle) : 'default'))
});
export type MailStatus = z.infer<typeof mailStatus>;

export const mailResponse = z.object(owned);
export type MailResponse = z.infer<typeof mailResponse>;

/** `mailTypeIds` as a list, or null for every type; the JSON text of a list is read too. */
const typeIds = z
	.union([z.array(z.string()), z.string()])
	.nullish()
	.transform((value): string[] | null => {
		if (value === null || value === undefined) return null;
		if (Array.isArray(value)) return value;
		try {
			const parsed: unknown = JSON.parse(value);
			return Array.isArray(parsed) ? parsed.filter((id): id is string => typeof id === 'string') : null;
		} catch {
			return null;
		}
	});

export const textTemplate = z.object({
	id: z.string(),
	name: z.string(),
	description: text.transform((value) => value ?? null),
	content: str,
	mailTypeIds: typeIds.optional().transform((value) => value ?? null)
});
export type TextTemplate = z.infer<typeof textTemplate>;

export const FIELD_TYPES = ['text', 'number', 'currency', 'date'] as const;
export type FieldType = (typeof FIELD_TYPES)[number];

export const customField = z.object({
	id: z.string(),
	name: z.string(),
	fieldType: z.enum(FIELD_TYPES).catch('text'),
	required: flag
});
export type CustomField = z.infer<typeof customField>;

export const signature = z.object({
	id: z.string(),
	name: z.string(),
	description: text.transform((value) => value ?? null),
	content: str,
	isDefaultNew: flag,
	isDefaultReply: flag,
	isDefaultForward: flag
});
export type Signature = z.infer<typeof signature>;

export const organisationSummary = z.object({
	id: z.string(),
	name: str,
	mailPrefix: text.transform((value) => value ?? null)
});
export type OrganisationSummary = z.infer<typeof organisationSummary>;

const organisationPage = z.object({
	organisation: organisationSummary.nullish().transform((value) => value ?? null),
	mailTypes: list(mailType),
	mailStatuses: list(mailStatus),
	mailResponses: list(mailResponse),
	mailTextTemplates: list(textTemplate)
});
export type OrganisationMailPage = z.infer<typeof organisationPage>;

const projectPage = organisationPage.extend({
	orgMailTypes: list(mailType),
	orgMailStatuses: list(mailStatus),
	orgMailResponses: list(mailResponse)
});
export type ProjectMailPage = z.infer<typeof projectPage>;

const personalPage = z.object({
	mailTextTemplates: list(textTemplate),
	signatures: list(signature).optional()
});

/** Mail type id → number. */
const countMap = z
	.record(z.string(), z.number())
	.nullish()
	.transform((value) => value ?? {});

/** The allowed reply and forward types: ids, or type records whose ids are taken. */
const allowedTypes = z.object({
	allowedTypes: z
		.array(z.union([z.string(), z.object({ id: z.string() }).passthrough()]))
		.nullish()
		.transform((value) => (value ?? []).map((entry) => (typeof entry === 'string' ? entry : entry.id)))
});

const signatureList = z.preprocess((value) => (isRecord(value) ? (value.signatures ?? value.mailSignatures ?? value.data) : value), list(signature));

/** The created items of a default set, under their list's name, `data`, or bare. */
const createdList = <T extends z.ZodType>(item: T, key: string) =>
	z.preprocess((value) => (isRecord(value) ? (value[key] ?? value.items ?? value.data) : value), list(item));

export type MailConfigKind = 'type' | 'status' | 'response' | 'template';
export type ActivatableKind = 'type' | 'status' | 'response';

const ORG = '/api/{organisationId}/mail-templates';
const PROJECT = '/api/{organisationId}/{projectId}/mail-templates';

const KIND_PATH: Record<MailConfigKind, string> = { type: 'types', status: 'statuses', response: 'responses', template: 'text-templates' };
const KIND_NOUN: Record<MailConfigKind, string> = { type: 'mail type', status: 'mail status', response: 'mail response', template: 'text template' };
const KIND_SCHEMA = { type: mailType, status: mailStatus, response: mailResponse, template: textTemplate } as const;
const KIND_KEY: Record<MailConfigKind, string[]> = {
	type: ['mailType', 'type'],
	status: ['mailStatus', 'status'],
	response: ['mailResponse', 'response'],
	template: ['mailTextTemplate', 'textTemplate', 'template']
};

function kindEndpoints(base: string) {
	const record = <K extends MailConfigKind>(kind: K) => under(KIND_SCHEMA[kind], ...KIND_KEY[kind]);
	const one = <K extends MailConfigKind>(kind: K) => ({
		create: endpoint('POST', `${base}/${KIND_PATH[kind]}`, record(kind), `Failed to add ${KIND_NOUN[kind]}`),
		update: endpoint('PUT', `${base}/${KIND_PATH[kind]}/{id}`, record(kind), `Failed to update ${KIND_NOUN[kind]}`),
		remove: endpoint('DELETE', `${base}/${KIND_PATH[kind]}/{id}`, commandAnswer, `Failed to delete ${KIND_NOUN[kind]}`)
	});
	return {
		kinds: { type: one('type'), status: one('status'), response: one('response'), template: one('template') },
		customFieldCounts: endpoint('GET', `${base}/custom-fields-counts`, z.object({ counts: countMap }), 'Failed to load custom fields'),
		replyTypes: endpoint('GET', `${base}/reply-types/{mailTypeId}`, allowedTypes, 'Failed to load reply types'),
		saveReplyTypes: endpoint('POST', `${base}/reply-types/{mailTypeId}`, allowedTypes, 'Failed to update reply types'),
		replyTypeCounts: endpoint('GET', `${base}/reply-types-counts`, z.object({ counts: countMap }), 'Failed to load reply types')
	};
}

const DEFAULTS: Record<ActivatableKind, { path: string; key: string; schema: z.ZodType }> = {
	type: { path: 'mail-types', key: 'mailTypes', schema: mailType },
	status: { path: 'mail-statuses', key: 'mailStatuses', schema: mailStatus },
	response: { path: 'mail-responses', key: 'mailResponses', schema: mailResponse }
};

const defaultsEndpoints = (kind: ActivatableKind) => {
	const { path, key, schema } = DEFAULTS[kind];
	const noun = KIND_NOUN[kind].replace(/ (\w+)$/, (_m, word: string) => ` ${word === 'status' ? 'statuses' : `${word}s`}`);
	return {
		organisation: endpoint('POST', `/api/mail/templates/${path}/defaults`, createdList(schema, key), `Failed to create default ${noun}`),
		project: endpoint(
			'POST',
			`/api/projects/{projectId}/mail/templates/${path}/defaults`,
			createdList(schema, key),
			`Failed to create default ${noun}`
		)
	};
};

const FIELDS = '/api/mail/mail-types/{mailTypeId}/custom-fields';
const field = under(customField, 'field', 'customField');
const PERSONAL = '/api/settings/tools/mail';

export const mailConfigEndpoints = {
	organisationPage: endpoint('GET', '/api/organisation/{organisationId}/tools/mail-templates', organisationPage, 'Failed to load mail settings'),
	projectPage: endpoint('GET', '/api/project/{organisationId}/{projectId}/tools/mail-templates', projectPage, 'Failed to load mail settings'),
	organisation: kindEndpoints(ORG),
	project: kindEndpoints(PROJECT),
	customFields: {
		list: endpoint('GET', FIELDS, z.object({ fields: list(customField) }), 'Failed to load custom fields'),
		create: endpoint('POST', FIELDS, field, 'Failed to create custom field'),
		update: endpoint('PATCH', `${FIELDS}/{fieldId}`, field, 'Failed to update custom field'),
		remove: endpoint('DELETE', `${FIELDS}/{fieldId}`, commandAnswer, 'Failed to delete custom field')
	},
	defaults: { type: defaultsEndpoints('type'), status: defaultsEndpoints('status'), response: defaultsEndpoints('response') },
	activate: {
		type: endpoint('POST', '/api/mail/mail-types/activate', commandAnswer, 'Failed to update mail type activation'),
		status: endpoint('POST', '/api/mail/mail-statuses/activate', commandAnswer, 'Failed to update mail status activation'),
		response: endpoint('POST', '/api/mail/mail-responses/activate', commandAnswer, 'Failed to update mail response activation')
	},
	activateTemplates: endpoint('POST', '/api/projects/{projectId}/activate-templates/mail', commandAnswer, 'Failed to activate mail settings'),
	mailPrefix: endpoint('PUT', '/api/organisations/{organisationId}/mail-prefix', commandAnswer, 'Failed to update mail prefix'),
	personal: {
		page: endpoint('GET', PERSONAL, personalPage, 'Failed to load mail settings'),
		signatures: endpoint('GET', `${PERSONAL}/signatures`, signatureList, 'Failed to load signatures'),
		createSignature: endpoint('POST', `${PERSONAL}/signatures`, under(signature, 'signature'), 'Failed to add signature'),
		updateSignature: endpoint('PUT', `${PERSONAL}/signatures/{id}`, commandAnswer, 'Failed to update signature'),
		removeSignature: endpoint('DELETE', `${PERSONAL}/signatures/{id}`, commandAnswer, 'Failed to delete signature'),
		createTemplate: endpoint('POST', `${PERSONAL}/text-templates`, under(textTemplate, ...KIND_KEY.template), 'Failed to add text template'),
		updateTemplate: endpoint('PUT', `${PERSONAL}/text-templates/{id}`, under(textTemplate, ...KIND_KEY.template), 'Failed to update text template'),
		removeTemplate: endpoint('DELETE', `${PERSONAL}/text-templates/{id}`, commandAnswer, 'Failed to delete text template')
	}
};

/** The name of the id field of each activate call. */
const ACTIVATE_ID: Record<ActivatableKind, string> = { type: 'mailTypeId', status: 'mailStatusId', response: 'mailResponseId' };

/** Where the items of a page belong: an organisation, and a project on the project page. */
export interface MailOwner {
	organisationId: string;
	projectId?: string;
}

/** The fields of the add and edit dialogs of each kind. */
export interface MailItemDraft {
	name: string;
	description: string;
	/** Types. */
	mailTypePrefix?: string;
	/** Statuses. */
	mailStatusStyle?: StatusStyle;
	/** Text templates. */
	content?: string;
	/** Text templates: the chosen types; none means every type. */
	mailTypeIds?: string[];
}

export type MailConfigItem = MailType | MailStatus | MailResponse | TextTemplate;
export type KindItem<K extends MailConfigKind> = z.output<(typeof KIND_SCHEMA)[K]>;

/** The body of a create or update of one kind (without the id and the owner). */
export function draftBody(kind: MailConfigKind, draft: MailItemDraft): Record<string, unknown> {
	const body: Record<string, unknown> = { name: draft.name.trim(), description: draft.description.trim() || null };
	if (kind === 'type') body.mailTypePrefix = draft.mailTypePrefix?.trim() || null;
	if (kind === 'status') body.mailStatusStyle = draft.mailStatusStyle ?? 'default';
	if (kind === 'template') {
		body.content = draft.content ?? '';
		body.mailTypeIds = draft.mailTypeIds?.length ? draft.mailTypeIds : null;
	}
	return body;
}

export interface FieldDraft {
	name: string;
	fieldType: FieldType;
	required: boolean;
}

export interface SignatureDraft {
	name: string;
	description: string;
	content: string;
	isDefaultNew: boolean;
	isDefaultReply: boolean;
	isDefaultForward: boolean;
}

export interface PersonalTemplateDraft {
	name: string;
	description: string;
	content: string;
}

/** Sends a call whose path placeholders are given at run time. */
function send<S extends z.ZodType>(
	ep: Endpoint<string, S>,
	options: { params?: Record<string, string>; body?: unknown },
	transport: Transport
): Promise<ApiResult<z.output<S>>> {
	return call(ep, { ...options, send: transport } as never);
}

export function mailConfigCalls(transport: Transport = serviceFetch) {
	const e = mailConfigEndpoints;
	const scope = (owner: MailOwner) => (owner.projectId ? e.project : e.organisation);
	const ownerParams = (owner: MailOwner): Record<string, string> =>
		owner.projectId ? { organisationId: owner.organisationId, projectId: owner.projectId } : { organisationId: owner.organisationId };

	return {
		organisationPage: (organisationId: string) => send(e.organisationPage, { params: { organisationId } }, transport),
		projectPage: (organisationId: string, projectId: string) => send(e.projectPage, { params: { organisationId, projectId } }, transport),

		/** A new item with an id made here, owned by the organisation or, when given, the project. */
		create: <K extends MailConfigKind>(kind: K, draft: MailItemDraft, owner: MailOwner, id: string = clientId()): Promise<ApiResult<KindItem<K>>> => {
			const body: Record<string, unknown> = { id, ...draftBody(kind, draft) };
			if (owner.projectId) body.projectId = owner.projectId;
			else body.organisationId = owner.organisationId;
			return send(scope(owner).kinds[kind].create, { params: ownerParams(owner), body }, transport) as Promise<ApiResult<KindItem<K>>>;
		},
		update: <K extends MailConfigKind>(kind: K, id: string, draft: MailItemDraft, owner: MailOwner): Promise<ApiResult<KindItem<K>>> =>
			send(scope(owner).kinds[kind].update, { params: { ...ownerParams(owner), id }, body: draftBody(kind, draft) }, transport) as Promise<
				ApiResult<KindItem<K>>
			>,
		remove: (kind: MailConfigKind, id: string, owner: MailOwner) =>
			send(scope(owner).kinds[kind].remove, { params: { ...ownerParams(owner), id } }, transport),

		customFieldCounts: (owner: MailOwner) => send(scope(owner).customFieldCounts, { params: ownerParams(owner) }, transport),
		replyTypeCounts: (owner: MailOwner) => send(scope(owner).replyTypeCounts, { params: ownerParams(owner) }, transport),
		replyTypes: (owner: MailOwner, mailTypeId: string) => send(scope(owner).replyTypes, { params: { ...ownerParams(owner), mailTypeId } }, transport),
		saveReplyTypes: (owner: MailOwner, mailTypeId: string, allowedMailTypeIds: string[]) =>
			send(scope(owner).saveReplyTypes, { params: { ...ownerParams(owner), mailTypeId }, body: { allowedMailTypeIds } }, transport),

		customFields: (mailTypeId: string) => send(e.customFields.list, { params: { mailTypeId } }, transport),
		createField: (mailTypeId: string, draft: FieldDraft) =>
			send(e.customFields.create, { params: { mailTypeId }, body: { ...draft, name: draft.name.trim() } }, transport),
		updateField: (mailTypeId: string, fieldId: string, draft: FieldDraft) =>
			send(e.customFields.update, { params: { mailTypeId, fieldId }, body: { ...draft, name: draft.name.trim() } }, transport),
		removeField: (mailTypeId: string, fieldId: string) => send(e.customFields.remove, { params: { mailTypeId, fieldId } }, transport),

		/** The default set of one kind, for the organisation or, when a project is given, for that project. */
		createDefaults: <K extends ActivatableKind>(kind: K, owner: MailOwner): Promise<ApiResult<KindItem<K>[]>> =>
			(owner.projectId
				? send(e.defaults[kind].project, { params: { projectId: owner.projectId }, body: { organisationId: owner.organisationId } }, transport)
				: send(e.defaults[kind].organisation, { body: { organisationId: owner.organisationId } }, transport)) as Promise<ApiResult<KindItem<K>[]>>,

		/** Uses an organisation item in the project, or stops using it. */
		activate: (kind: ActivatableKind, itemId: string, projectId: string, isActive: boolean) =>
			send(e.activate[kind], { body: { [ACTIVATE_ID[kind]]: itemId, projectId, isActive } }, transport),
		/** Uses every organisation item in the project (composition's set-up prompt). */
		activateTemplates: (projectId: string, organisationId: string) =>
			send(e.activateTemplates, { params: { projectId }, body: { organisationId } }, transport),

		/** The organisation's mail prefix; an empty one is sent as null. */
		setMailPrefix: (organisationId: string, mailPrefix: string) =>
			send(e.mailPrefix, { params: { organisationId }, body: { mailPrefix: mailPrefix.trim() || null } }, transport),

		personalPage: () => send(e.personal.page, {}, transport),
		signatures: () => send(e.personal.signatures, {}, transport),
		createSignature: (draft: SignatureDraft, id: string = clientId()) =>
			send(e.personal.createSignature, { body: { id, ...signatureBody(draft) } }, transport),
		updateSignature: (id: string, draft: SignatureDraft) =>
			send(e.personal.updateSignature, { params: { id }, body: signatureBody(draft) }, transport),
		removeSignature: (id: string) => send(e.personal.removeSignature, { params: { id } }, transport),
		createPersonalTemplate: (draft: PersonalTemplateDraft, id: string = clientId()) =>
			send(e.personal.createTemplate, { body: { id, ...personalTemplateBody(draft) } }, transport),
		updatePersonalTemplate: (id: string, draft: PersonalTemplateDraft) =>
			send(e.personal.updateTemplate, { params: { id }, body: personalTemplateBody(draft) }, transport),
		removePersonalTemplate: (id: string) => send(e.personal.removeTemplate, { params: { id } }, transport)
	};
}

export function signatureBody(draft: SignatureDraft): Record<string, unknown> {
	return {
		name: draft.name.trim(),
		description: draft.description.trim() || null,
		content: draft.content,
		isDefaultNew: draft.isDefaultNew,
		isDefaultReply: draft.isDefaultReply,
		isDefaultForward: draft.isDefaultForward
	};
}

function personalTemplateBody(draft: PersonalTemplateDraft): Record<string, unknown> {
	return { name: draft.name.trim(), description: draft.description.trim() || null, content: draft.content };
}

export const mailConfigApi = mailConfigCalls();
export type MailConfigCalls = ReturnType<typeof mailConfigCalls>;
