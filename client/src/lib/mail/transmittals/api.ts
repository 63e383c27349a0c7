/**
 * The transmittals register: per recipient organisation, which revision of each document went out
 * in which mail item. The service decides the organisations, the mails and the column order; the
 * page renders what it answers.
 */
import { z } from 'zod';
import { call, endpoint, type Transport } from '$lib/api/core';
import { list, str, text } from '$lib/api/schemas';
import { serviceFetch } from '$lib/platform/service';

const named = z.object({ id: z.string(), name: str });
export type NamedOption = z.infer<typeof named>;

const mailNumberInfo = z.object({ mailNumber: z.string(), mailId: str, dateCreated: text });
export type MailNumberInfo = z.infer<typeof mailNumberInfo>;

const revisionCell = z.object({ revision: str, documentId: text });
export type RevisionCell = z.infer<typeof revisionCell>;

const transmittalRow = z.object({
	documentNumber: str,
	title: str,
	revisions: z
		.record(z.string(), revisionCell)
		.nullish()
		.transform((value) => value ?? {})
});
export type TransmittalRow = z.infer<typeof transmittalRow>;

export const transmittalsPage = z.object({
	availableOrganisations: list(named),
	selectedOrganisationId: text.transform((value) => value ?? null),
	organisationName: str,
	mailTypes: list(named),
	selectedMailTypes: list(z.string()),
	mailNumbers: list(z.string()),
	mailNumbersInfo: list(mailNumberInfo),
	transmittals: list(transmittalRow)
});
export type TransmittalsPage = z.infer<typeof transmittalsPage>;

export const transmittalEndpoints = {
	page: endpoint('GET', '/api/project/{organisationId}/{projectId}/documents/transmittals', transmittalsPage, 'Failed to load transmittals')
};

/** The page's own query keys that the page data request carries on. */
export interface TransmittalsQuery {
	organisation?: string;
	mailTypes?: string;
}

export function transmittalCalls(send: Transport = serviceFetch) {
	return {
		page: (organisationId: string, projectId: string, query: TransmittalsQuery = {}) =>
			call(transmittalEndpoints.page, {
				params: { organisationId, projectId },
				query: { organisation: query.organisation || undefined, mailTypes: query.mailTypes || undefined },
				send
			})
	};
}

export const transmittalsApi = transmittalCalls();
