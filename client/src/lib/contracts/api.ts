/**
 * Typed calls of the contracts module: the register with its metrics, deleting a contract, the
 * creation page's data and the creation itself, setting up the project's contract types and
 * statuses, the users of an organisation (contacts) and the header of one contract.
 *
 * Money arrives as JSON numbers in currency units (or as text); the register and the header never
 * compute totals of their own, they show what the service sends.
 */
import { z } from 'zod';
import { text, str, list, figure, count } from '$lib/api/schemas';
import { call, callPath, endpoint, type ApiResult, type Transport } from '$lib/api/core';
import { projectOrganisation } from '$lib/directory/api';
import { serviceFetch } from '$lib/platform/service';

export const STATUS_STYLES = ['default', 'secondary', 'destructive', 'warning', 'success', 'outline'] as const;
export type StatusStyle = (typeof STATUS_STYLES)[number];
const statusStyle = z
	.string()
	.nullish()
	.transform((value): StatusStyle => ((STATUS_STYLES as readonly string[]).includes(value ?? '') ? (value as StatusStyle) : 'default'));

export type Classification = 'cost' | 'revenue';
const classification = z
	.string()
	.nullish()
	.transform((value): Classification => (value === 'revenue' ? 'revenue' : 'cost'));

/** One contract as the register lists it. */
export const registerRow = z.object({
	id: z.string(),
	contractNumber: str,
	contractName: str,
	contractType: z.object({ id: str, name: str, prefix: text }).nullish(),
	contractStatus: z.object({ id: str, name: str, style: text }).nullish(),
	contractedOrganisation: z.object({ id: str, name: str, logoUrl: text }).nullish(),
	contractClassification: classification,
	contractCurrency: str,
	totalScheduleOfValues: figure,
	approvedAmount: figure,
	progressPercentage: figure,
	claimsCount: z.number().nullish()
});
export type RegisterRow = z.infer<typeof registerRow>;

export const statusOption = z.object({ id: text, name: z.string(), contractStatusStyle: statusStyle });
export type StatusOption = z.infer<typeof statusOption>;

export const registerMetrics = z.object({
	totalContractValue: figure,
	totalApprovedAmount: figure,
	percentComplete: figure,
	claimsInWorkflow: count,
	claimsOverdue: count,
	percentExecuted: figure,
	totalExecutedValue: figure,
	totalRevisedBudget: figure,
	retentionHeld: figure,
	currency: text
});
export type RegisterMetrics = z.infer<typeof registerMetrics>;

/** The organisations the register's rows name, as the organisation panel shows them. */
const panelOrganisation = projectOrganisation.extend({ id: str, name: str });

export const registerPageData = z.object({
	data: list(registerRow),
	contractStatuses: list(statusOption),
	organisations: z
		.record(z.string(), panelOrganisation)
		.nullish()
		.transform((value) => value ?? {}),
	isHostOrganisation: z.boolean().nullish(),
	metrics: registerMetrics.nullish()
});
export type RegisterPageData = z.infer<typeof registerPageData>;

/** A contract type or status as the creation form offers it. */
export const configOption = z.object({
	id: z.string(),
	name: z.string(),
	description: text,
	prefix: text,
	source: text
});
export type ConfigOption = z.infer<typeof configOption>;

export const complianceType = z.object({
	id: z.string(),
	name: z.string(),
	description: text,
	category: text,
	frequency: text,
	isRequired: z.boolean().nullish()
});
export type ComplianceType = z.infer<typeof complianceType>;

export const workflowTemplate = z.object({ id: z.string(), name: z.string(), description: text, projectId: text });
export type WorkflowTemplate = z.infer<typeof workflowTemplate>;

export const costCode = z.object({ code: z.string(), name: str, level: z.number().nullish() });
export const costType = z.object({ code: z.string(), name: str });
export const taxRate = z.object({ id: z.string(), name: str, rate: z.union([z.number(), z.string()]).nullish(), isDefault: z.boolean().nullish() });
export type CostCode = z.infer<typeof costCode>;
export type CostType = z.infer<typeof costType>;
export type TaxRate = z.infer<typeof taxRate>;

const retentionValue = z.union([z.number(), z.string()]).nullish();
export const retentionSettings = z.object({
	retentionBasis: text,
	retentionMaxValue: retentionValue,
	retentionInitialRate: retentionValue,
	retentionVariationBasis: text,
	retentionVariationMaxValue: retentionValue,
	retentionVariationInitialRate: retentionValue,
	retentionReleaseTriggerMinApproval: retentionValue,
	retentionReleaseTriggerInitialReleaseAmount: retentionValue
});
export type RetentionSettings = z.infer<typeof retentionSettings>;

export const createPageData = z.object({
	form: z.record(z.string(), z.unknown()).nullish(),
	contractTypes: list(configOption),
	contractStatuses: list(configOption),
	organisations: list(z.object({ id: z.string(), name: z.string() })),
	costCodes: list(costCode),
	costTypes: list(costType),
	taxRates: list(taxRate),
	retentionDefaults: retentionSettings.nullish(),
	complianceTypes: list(complianceType),
	progressClaimWorkflowTemplates: list(workflowTemplate),
	executionWorkflowTemplates: list(workflowTemplate),
	variationWorkflowTemplates: list(workflowTemplate),
	hasOrgTemplates: z.boolean().nullish()
});
export type CreatePageData = z.infer<typeof createPageData>;

export const organisationUser = z.object({ id: z.string(), firstName: str, lastName: str, email: str });
export type OrganisationUser = z.infer<typeof organisationUser>;

export const contractHeader = z.object({
	contract: z.object({
		id: z.string(),
		contractNumber: str,
		title: str,
		contractStatus: str,
		contractType: str,
		contractedOrganisation: str
	}),
	isHost: z.boolean().nullish()
});
export type ContractHeader = z.infer<typeof contractHeader>;

const deleteAnswer = z.object({ success: z.boolean().nullish(), message: text, details: text });

export interface DeleteOutcome {
	ok: boolean;
	message: string | null;
	details: string | null;
}
const createAnswer = z.object({ redirectTo: text, error: text });

export const contractEndpoints = {
	register: endpoint(
		'GET',
		'/api/project/{organisationId}/{projectId}/contracts/register',
		z.object({ contractsData: registerPageData }),
		'Failed to load contracts'
	),
	remove: endpoint('DELETE', '/api/contracts/{organisationId}/{projectId}/{contractId}', deleteAnswer, 'Failed to delete contract'),
	createPage: endpoint('GET', '/api/project/{organisationId}/{projectId}/contracts/create', createPageData, 'Failed to load the contract form'),
	create: endpoint('POST', '/api/projects/{projectId}/contracts', createAnswer, 'Failed to create contract. Please try again.'),
	activateTemplates: endpoint(
		'POST',
		'/api/projects/{projectId}/activate-templates/contracts',
		z.object({ error: text, message: text }),
		'Failed to activate contract templates'
	),
	typeDefaults: endpoint(
		'POST',
		'/api/projects/{projectId}/contracts/templates/contract-types/defaults',
		z.object({ message: text }),
		'Failed to create contract settings'
	),
	statusDefaults: endpoint(
		'POST',
		'/api/projects/{projectId}/contracts/templates/contract-statuses/defaults',
		z.object({ message: text }),
		'Failed to create contract settings'
	),
	organisationUsers: endpoint('GET', '/api/organisations/users', z.array(organisationUser), 'Failed to load users'),
	header: endpoint('GET', '/api/project/{organisationId}/{projectId}/contracts/{contractId}/header', contractHeader, 'Failed to load contract')
} as const;

/** The body of a new contract (see `create/validation.ts` for how the form becomes one). */
export type CreateContractBody = Record<string, unknown>;

export function contractCalls(send: Transport = serviceFetch) {
	const e = contractEndpoints;
	return {
		register: (organisationId: string, projectId: string) => call(e.register, { params: { organisationId, projectId }, send }),
		/**
		 * Deletes a contract. A refusal carries the service's `message` and its `details` (why: the
		 * approved claims or variations); only a request that gets no answer throws.
		 */
		remove: async (organisationId: string, projectId: string, contractId: string): Promise<DeleteOutcome> => {
			const response = await send(callPath(e.remove, { organisationId, projectId, contractId }), {
				method: 'DELETE',
				headers: { Accept: 'application/json' }
			});
			const answer = deleteAnswer.safeParse(await response.json().catch(() => ({})));
			const body = answer.success ? answer.data : { success: null, message: null, details: null };
			if (response.ok && body.success !== false) return { ok: true, message: body.message ?? null, details: null };
			return { ok: false, message: body.message || e.remove.failure, details: body.details ?? null };
		},
		createPage: (organisationId: string, projectId: string) => call(e.createPage, { params: { organisationId, projectId }, send }),
		create: (projectId: string, body: CreateContractBody) => call(e.create, { params: { projectId }, body, send }),
		activateTemplates: (organisationId: string, projectId: string) =>
			call(e.activateTemplates, { params: { projectId }, body: { organisationId }, send }),
		typeDefaults: (organisationId: string, projectId: string) => call(e.typeDefaults, { params: { projectId }, body: { organisationId }, send }),
		statusDefaults: (organisationId: string, projectId: string) => call(e.statusDefaults, { params: { projectId }, body: { organisationId }, send }),
		/** The users of an organisation; an organisation that cannot be read gives an empty list. */
		organisationUsers: async (organisationId: string): Promise<OrganisationUser[]> => {
			const result = await call(e.organisationUsers, { query: { organisationId }, send }).catch(() => null);
			return result?.ok ? result.data : [];
		},
		header: (organisationId: string, projectId: string, contractId: string) =>
			call(e.header, { params: { organisationId, projectId, contractId }, send })
	};
}

export const contractsApi = contractCalls();

/** A page-data load, logged under the page's tag when it fails (the page shows its own failure state). */
export function loggedPageData<T>(tag: string, pending: Promise<ApiResult<T>>): Promise<ApiResult<T>> {
	return pending.then((result) => {
		if (!result.ok) console.error(`[${tag}] API request failed:`, result.status, result.error);
		return result;
	});
}
