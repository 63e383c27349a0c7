/**
 * Typed calls of the permission screens: the two page loads, the catalogues, a template's settings,
 * template create/update/rename/delete and the user-template assignments.
 *
 * The service answers every one of these with JSON. An answer that is not JSON is nearly always a
 * sign-in page or a proxy's error page standing in for an expired session, so it is reported as
 * such instead of as the call's own failure text.
 */
import { z } from 'zod';
import { text, list } from '$lib/api/schemas';
import { call, commandAnswer, endpoint, type Transport } from '$lib/api/core';
import { serviceFetch } from '$lib/platform/service';

export const INVALID_FORMAT = 'Server returned an invalid response format. You may need to log in again.';

export type TemplateScope = 'organisation' | 'project';

const templateSchema = z.object({
	id: z.string(),
	name: z.string(),
	description: text,
	icon: text,
	scope: text,
	organisationId: text,
	projectId: text,
	isBaseTemplate: z.boolean().nullish(),
	dateCreated: text
});

/** A permission template as the screens hold it; `selectedPermissions` is kept after a save. */
export type PermissionTemplate = z.infer<typeof templateSchema> & { selectedPermissions?: string[] };

const catalogueEntry = z.object({ id: z.string(), name: z.string(), description: text, category: text });
export type CatalogueEntry = z.infer<typeof catalogueEntry>;

const matrixRow = z.object({
	id: z.string(),
	templates: z.array(z.object({ templateId: z.string(), templateName: text, value: z.boolean() })).default([])
});
export type MatrixRow = z.infer<typeof matrixRow>;

const templateSetting = z.object({ id: z.string(), permissionTemplateId: z.string(), permissionId: z.string(), value: z.boolean() });
export type TemplateSetting = z.infer<typeof templateSetting>;

const assignmentRow = z.object({
	id: z.string(),
	name: text,
	email: text,
	organisationName: text,
	avatarStorageKey: text,
	avatarUrl: text,
	currentTemplateId: text,
	currentTemplateName: text
});
export type AssignmentRow = z.infer<typeof assignmentRow>;

const templatePermission = z.object({ permissionId: z.string(), value: z.boolean(), permission: catalogueEntry.nullish() });
export type TemplatePermission = z.infer<typeof templatePermission>;

const organisationPage = z.object({
	templates: list(templateSchema),
	projectTemplates: list(templateSchema),
	rows: list(matrixRow),
	projectTemplatePermissions: list(templateSetting),
	projectPermissions: list(catalogueEntry),
	organisationUsers: list(assignmentRow)
});
export type OrganisationPermissionsPage = z.infer<typeof organisationPage>;

const projectPage = z.object({
	templates: list(templateSchema),
	rows: list(matrixRow),
	projectUsers: list(assignmentRow)
});
export type ProjectPermissionsPage = z.infer<typeof projectPage>;

export const permissionEndpoints = {
	organisationPage: endpoint('GET', '/api/organisation/{organisationId}/permissions', organisationPage, 'Failed to load permissions'),
	projectPage: endpoint('GET', '/api/project/{organisationId}/{projectId}/permissions', projectPage, 'Failed to load permissions'),
	catalogue: {
		organisation: endpoint(
			'GET',
			'/api/permissions/organisation',
			z.object({ permissions: list(catalogueEntry) }),
			'Failed to fetch organisation permissions'
		),
		project: endpoint('GET', '/api/permissions/project', z.object({ permissions: list(catalogueEntry) }), 'Failed to fetch project permissions')
	},
	templatePermissions: endpoint(
		'GET',
		'/api/permissions/template/{id}/permissions',
		z.object({ templatePermissions: list(templatePermission) }),
		'Failed to fetch template permissions'
	),
	create: {
		organisation: endpoint(
			'POST',
			'/api/permissions/template/organisation',
			commandAnswer.extend({ templateId: text }),
			'Failed to create organisation template'
		),
		project: endpoint('POST', '/api/permissions/template/project', commandAnswer.extend({ templateId: text }), 'Failed to create project template')
	},
	update: endpoint('PUT', '/api/permissions/template/{id}', commandAnswer, 'Failed to update template'),
	rename: endpoint('PATCH', '/api/permissions/template/{id}', commandAnswer, 'Failed to rename template'),
	remove: endpoint('DELETE', '/api/permissions/template/{id}', commandAnswer, 'Failed to delete template'),
	assignOrganisationUser: endpoint('PUT', '/api/permissions/organisation/user-template', commandAnswer, 'Failed to update user template'),
	assignProjectUser: endpoint('PUT', '/api/permissions/project/user-template', commandAnswer, 'Failed to update user template')
};

function isRecord(value: unknown): value is Record<string, unknown> {
	return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function hasText(value: unknown): boolean {
	return typeof value === 'string' && value.trim() !== '';
}

/** Statuses whose answers cannot carry a body. */
const BODYLESS = new Set([204, 205, 304]);

/**
 * A transport that insists on JSON answers: a body that does not parse becomes a failure with the
 * invalid-format text. With `statusText`, a failed answer that names no error of its own is
 * reported as "Error {status}: {statusText}".
 */
export function jsonAnswers(send: Transport, statusText = false): Transport {
	return async (path, init) => {
		const response = await send(path, init);
		const body = await response.text();
		const rebuild = (content: string | null) =>
			new Response(BODYLESS.has(response.status) ? null : content, {
				status: response.status,
				statusText: response.statusText,
				headers: { 'Content-Type': 'application/json' }
			});
		if (!body.trim()) {
			if (response.ok || !statusText) return rebuild(null);
			return rebuild(JSON.stringify({ success: false, error: `Error ${response.status}: ${response.statusText}` }));
		}
		let parsed: unknown;
		try {
			parsed = JSON.parse(body);
		} catch {
			return rebuild(JSON.stringify({ success: false, error: INVALID_FORMAT }));
		}
		if (statusText && !response.ok && !(isRecord(parsed) && (hasText(parsed.error) || hasText(parsed.message)))) {
			return rebuild(JSON.stringify({ success: false, error: `Error ${response.status}: ${response.statusText}` }));
		}
		return rebuild(body);
	};
}

/** What the editor sends for a template: its fields and every checked permission. */
export interface TemplateDraft {
	name: string;
	description: string;
	icon: string;
	permissions: string[];
}

const permissionList = (ids: string[]) => ids.map((id) => ({ id, value: true }));

export function permissionCalls(send: Transport = serviceFetch) {
	const e = permissionEndpoints;
	const json = jsonAnswers(send);
	const assigning = jsonAnswers(send, true);
	return {
		organisationPage: (organisationId: string) => call(e.organisationPage, { params: { organisationId }, send: json }),
		projectPage: (organisationId: string, projectId: string) => call(e.projectPage, { params: { organisationId, projectId }, send: json }),
		catalogue: (scope: TemplateScope) => call(e.catalogue[scope], { send: json }),
		templatePermissions: (id: string) => call(e.templatePermissions, { params: { id }, send: json }),
		create: (scope: TemplateScope, draft: TemplateDraft, organisationId: string, projectId: string | null) =>
			call(e.create[scope], {
				body: {
					name: draft.name,
					description: draft.description,
					icon: draft.icon,
					organisationId,
					projectId,
					scope,
					permissions: permissionList(draft.permissions)
				},
				send: json
			}),
		update: (id: string, draft: TemplateDraft) =>
			call(e.update, {
				params: { id },
				body: { name: draft.name, description: draft.description, icon: draft.icon, permissions: permissionList(draft.permissions) },
				send: json
			}),
		rename: (id: string, name: string) => call(e.rename, { params: { id }, body: { name }, send: json }),
		remove: (id: string) => call(e.remove, { params: { id }, send: json }),
		assignOrganisationUser: (organisationId: string, organisationUserId: string, templateId: string | null) =>
			call(e.assignOrganisationUser, { body: { organisationUserId, templateId, organisationId }, send: assigning }),
		assignProjectUser: (userId: string, templateId: string | null) => call(e.assignProjectUser, { body: { userId, templateId }, send: assigning })
	};
}

export const permissionsApi = permissionCalls();
