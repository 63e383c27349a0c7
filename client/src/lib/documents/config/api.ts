/**
 * Typed calls of the document configuration: the types, statuses (with their badge styles) and
 * disciplines of an organisation or a project, their default sets, and the activation of the
 * organisation's items in a project.
 */
import { z } from 'zod';
import { call, commandAnswer, endpoint, type ApiResult, type Endpoint, type Transport } from '$lib/api/core';
import { clientId } from '$lib/permissions/rules';
import { serviceFetch } from '$lib/platform/service';
import { STATUS_STYLES, type ConfigKind, type StatusStyle } from './texts';

const text = z.string().nullish();

function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A record answered bare or under `data`. */
const unwrapped = <T extends z.ZodType>(schema: T) => z.preprocess((value) => (isRecord(value) && isRecord(value.data) ? value.data : value), schema);

export const configItem = z.object({
	id: z.string(),
	name: z.string(),
	description: text.transform((value) => value ?? null),
	organisationId: text,
	projectId: text,
	/** Whether an organisation item is used in the project (the project page's lists only). */
	isActive: z
		.union([z.boolean(), z.number()])
		.nullish()
		.transform((value) => (value === null || value === undefined ? undefined : Boolean(value))),
	/** Statuses only: the register colours the status badge by it. */
	documentStatusStyle: z.enum(STATUS_STYLES).catch('default').optional()
});
export type ConfigItem = z.infer<typeof configItem>;

const items = z
	.array(configItem)
	.nullish()
	.transform((list) => list ?? []);

/** A list answered bare or under `data`. */
const itemList = z.preprocess((value) => (isRecord(value) && Array.isArray(value.data) ? value.data : value), items);

const record = unwrapped(configItem);

/** The organisation tools page data; the document pages read its three lists. */
const organisationPage = unwrapped(
	z.object({
		documentTypes: items,
		documentStatuses: items,
		documentDisciplines: items
	})
);
export type OrganisationConfigPage = z.infer<typeof organisationPage>;

/** The project tools page data: the project's own lists and the organisation's with `isActive`. */
const projectPage = unwrapped(
	z.object({
		documentTypes: items,
		documentStatuses: items,
		documentDisciplines: items,
		orgDocumentTypes: items,
		orgDocumentStatuses: items,
		orgDocumentDisciplines: items
	})
);
export type ProjectConfigPage = z.infer<typeof projectPage>;

const T = '/api/documents/templates';

interface KindEndpoints {
	create: Endpoint<string, typeof record>;
	update: Endpoint<`${string}{id}`, typeof record>;
	remove: Endpoint<`${string}{id}`, typeof commandAnswer>;
	organisationDefaults: Endpoint<string, typeof itemList>;
	projectDefaults: Endpoint<`${string}{projectId}${string}`, typeof itemList>;
	activate: Endpoint<string, typeof commandAnswer>;
}

export const configEndpoints = {
	organisationPage: endpoint('GET', '/api/organisation/{organisationId}/tools', organisationPage, 'Failed to load document settings'),
	projectPage: endpoint('GET', '/api/project/{organisationId}/{projectId}/tools', projectPage, 'Failed to load document settings'),
	activateTemplates: endpoint(
		'POST',
		'/api/projects/{projectId}/activate-templates/documents',
		commandAnswer,
		'Failed to activate document settings'
	),
	kinds: {
		type: {
			create: endpoint('POST', `${T}/types`, record, 'Failed to add document type'),
			update: endpoint('PUT', `${T}/types/{id}`, record, 'Failed to update document type'),
			remove: endpoint('DELETE', `${T}/types/{id}`, commandAnswer, 'Failed to delete document type'),
			organisationDefaults: endpoint('POST', `${T}/document-types/defaults`, itemList, 'Failed to create default document types'),
			projectDefaults: endpoint(
				'POST',
				'/api/projects/{projectId}/documents/templates/document-types/defaults',
				itemList,
				'Failed to create default document types'
			),
			activate: endpoint('POST', '/api/documents/document-types/activate', commandAnswer, 'Failed to update document type activation')
		},
		status: {
			create: endpoint('POST', `${T}/statuses`, record, 'Failed to add document status'),
			update: endpoint('PUT', `${T}/statuses/{id}`, record, 'Failed to update document status'),
			remove: endpoint('DELETE', `${T}/statuses/{id}`, commandAnswer, 'Failed to delete document status'),
			organisationDefaults: endpoint('POST', `${T}/document-statuses/defaults`, itemList, 'Failed to create default document statuses'),
			projectDefaults: endpoint(
				'POST',
				'/api/projects/{projectId}/documents/templates/document-statuses/defaults',
				itemList,
				'Failed to create default document statuses'
			),
			activate: endpoint('POST', '/api/documents/document-statuses/activate', commandAnswer, 'Failed to update document status activation')
		},
		discipline: {
			create: endpoint('POST', `${T}/disciplines`, record, 'Failed to add document discipline'),
			update: endpoint('PUT', `${T}/disciplines/{id}`, record, 'Failed to update document discipline'),
			remove: endpoint('DELETE', `${T}/disciplines/{id}`, commandAnswer, 'Failed to delete document discipline'),
			organisationDefaults: endpoint('POST', `${T}/document-disciplines/defaults`, itemList, 'Failed to create default document disciplines'),
			projectDefaults: endpoint(
				'POST',
				'/api/projects/{projectId}/documents/templates/document-disciplines/defaults',
				itemList,
				'Failed to create default document disciplines'
			),
			activate: endpoint('POST', '/api/documents/document-disciplines/activate', commandAnswer, 'Failed to update document discipline activation')
		}
	} satisfies Record<ConfigKind, KindEndpoints>
};

/** The name of the id field of each activate call. */
const ACTIVATE_ID: Record<ConfigKind, string> = {
	type: 'documentTypeId',
	status: 'documentStatusId',
	discipline: 'documentDisciplineId'
};

/** The fields of the add and edit dialogs. */
export interface ItemDraft {
	name: string;
	description: string;
	/** Statuses only; none chosen is sent as "default". */
	documentStatusStyle?: StatusStyle | '';
}

/** Where a new item belongs: always an organisation, and a project on the project page. */
export interface ItemOwner {
	organisationId: string;
	projectId?: string;
}

function draftBody(kind: ConfigKind, draft: ItemDraft) {
	const body: Record<string, unknown> = { name: draft.name.trim(), description: draft.description.trim() || null };
	if (kind === 'status') body.documentStatusStyle = draft.documentStatusStyle || 'default';
	return body;
}

export function configCalls(send: Transport = serviceFetch) {
	const e = configEndpoints;
	return {
		organisationPage: (organisationId: string) => call(e.organisationPage, { params: { organisationId }, send }),
		projectPage: (organisationId: string, projectId: string) => call(e.projectPage, { params: { organisationId, projectId }, send }),

		/** A new item with an id made here, owned by the organisation or, when given, the project. */
		create: (kind: ConfigKind, draft: ItemDraft, owner: ItemOwner, id: string = clientId()): Promise<ApiResult<ConfigItem>> => {
			const body: Record<string, unknown> = { id, ...draftBody(kind, draft), organisationId: owner.organisationId };
			if (owner.projectId) body.projectId = owner.projectId;
			return call(e.kinds[kind].create, { body, send });
		},
		update: (kind: ConfigKind, id: string, draft: ItemDraft): Promise<ApiResult<ConfigItem>> =>
			call(e.kinds[kind].update, { params: { id }, body: draftBody(kind, draft), send }),
		remove: (kind: ConfigKind, id: string) => call(e.kinds[kind].remove, { params: { id }, send }),

		/** The default set of one list, for the organisation or, when a project is given, for that project. */
		createDefaults: (kind: ConfigKind, owner: ItemOwner): Promise<ApiResult<ConfigItem[]>> =>
			owner.projectId
				? call(e.kinds[kind].projectDefaults, {
						params: { projectId: owner.projectId },
						body: { organisationId: owner.organisationId },
						send
					})
				: call(e.kinds[kind].organisationDefaults, { body: { organisationId: owner.organisationId }, send }),

		/** Uses an organisation item in the project, or stops using it. */
		activate: (kind: ConfigKind, itemId: string, projectId: string, isActive: boolean) =>
			call(e.kinds[kind].activate, { body: { [ACTIVATE_ID[kind]]: itemId, projectId, isActive }, send }),

		/** Uses every organisation item in the project (the upload page's set-up). */
		activateTemplates: (projectId: string, organisationId: string) =>
			call(e.activateTemplates, { params: { projectId }, body: { organisationId }, send })
	};
}

export const configApi = configCalls();
export type ConfigCalls = ReturnType<typeof configCalls>;
