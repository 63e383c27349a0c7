/**
 * Typed calls of a contract's progress claims: the claims page and the claim page data, the claim
 * commands (create, submit, approve, reopen, notes, delete, external reference), saving claimed
 * amounts, line notes and justifications with their files, the host's assessment and the claim
 * documents (PDF).
 *
 * Figures arrive as JSON numbers (or text) and become exact big.js values here
 * ($lib/money): amounts of two places, quantities, rates and percentages of six.
 */
import type Big from 'big.js';
import { z } from 'zod';
import { text, str, list, figure, count } from '$lib/api/schemas';
import { call, callPath, commandAnswer, endpoint, type Transport } from '$lib/api/core';
import { retentionBasis, toDecimal, toMoney, zero, type RetentionConfig } from '$lib/money';
import { resolveServiceUrl } from '$lib/platform/service';

/** An amount; 0 when missing. */
const amount = figure.transform((value): Big => toMoney(value) ?? zero());
/** An amount that may be absent (null stays null). */
const optionalAmount = figure.transform((value): Big | null => toMoney(value));
/** A quantity, rate or percentage; null when missing. */
const optionalDecimal = figure.transform((value): Big | null => toDecimal(value));
const stamp = z.object({ timestamp: text }).nullish();

export const CLAIM_STATUSES = ['draft', 'submitted', 'approved', 'rejected'] as const;
export type ClaimStatus = (typeof CLAIM_STATUSES)[number];
/** Anything the client does not know is shown as a draft. */
const claimStatus = z
	.string()
	.nullish()
	.transform((value): ClaimStatus => ((CLAIM_STATUSES as readonly string[]).includes(value ?? '') ? (value as ClaimStatus) : 'draft'));

export const participant = z.object({ name: str, email: text, avatarUrl: text });
export type WorkflowParticipant = z.infer<typeof participant>;

export const claimLine = z.object({
	id: z.string(),
	variationId: text,
	retentionHeld: amount,
	assessedAmountThisClaim: optionalAmount,
	assessedQuantity: optionalDecimal,
	attachmentCount: count
});
export type ClaimLineRecord = z.infer<typeof claimLine>;

export const claim = z.object({
	id: z.string(),
	claimNumber: z.number(),
	status: claimStatus,
	periodStart: str,
	periodEnd: str,
	dueDate: text,
	externalReference: text,
	notes: text,
	currency: z
		.string()
		.nullish()
		.transform((value) => value || 'AUD'),
	lineCount: count,
	totalThisClaim: amount,
	totalToDate: amount,
	retentionHeld: amount,
	/** The assessed total, once the host assessed the claim. */
	assessedTotal: optionalAmount,
	contractTotalValue: amount,
	workflowStatus: text,
	workflowParticipants: list(participant),
	accountingExportedAt: text,
	accountingPaymentStatus: text,
	submitted: stamp,
	reviewed: stamp,
	locked: stamp,
	lines: list(claimLine)
});
export type Claim = z.infer<typeof claim>;

export const contractStatusSummary = z.object({
	contractWorksApproved: amount,
	contractWorksComplete: amount,
	approvedVariationsApproved: amount,
	approvedVariationsComplete: amount,
	unapprovedVariationsApproved: amount,
	unapprovedVariationsComplete: amount,
	rejectedVariationsComplete: amount,
	retentionHeld: amount
});
export type ContractStatusSummary = z.infer<typeof contractStatusSummary>;

export const contractedOrganisation = z.object({
	name: str,
	logoUrl: text,
	discipline: text,
	businessNumber: text,
	address: z
		.object({ streetAddress: text, city: text, state: text, postalCode: text, country: text })
		.nullish()
		.transform((value) => value ?? {})
});
export type ContractedOrganisation = z.infer<typeof contractedOrganisation>;

export const CLAIM_FREQUENCIES = ['monthly', 'fortnightly', 'weekly'] as const;
export type ClaimFrequency = (typeof CLAIM_FREQUENCIES)[number];
/** Contracts without a known frequency are claimed monthly. */
const frequency = z
	.string()
	.nullish()
	.transform((value): ClaimFrequency => ((CLAIM_FREQUENCIES as readonly string[]).includes(value ?? '') ? (value as ClaimFrequency) : 'monthly'));

export const claimsData = z.object({
	organisationId: str,
	projectId: str,
	contractId: str,
	claims: list(claim),
	permissions: z
		.object({ canSubmit: z.boolean().nullish(), canApprove: z.boolean().nullish() })
		.nullish()
		.transform((value) => ({ canSubmit: value?.canSubmit === true, canApprove: value?.canApprove === true })),
	contract: z.object({ contractNumber: str, title: str, contractCurrency: str, progressClaimFrequency: frequency }),
	contractStatusSummary: contractStatusSummary.nullish(),
	contractedOrganisation: contractedOrganisation.nullish()
});
export type ClaimsData = z.infer<typeof claimsData>;

/** A file on a line note or justification, uploaded before the entry was written. */
export const entryFile = z.object({ documentId: z.string(), fileName: str, fileSize: count, filePath: text, contentType: text });
export type EntryFile = z.infer<typeof entryFile>;

export const justification = z.object({
	id: z.string(),
	kind: text,
	text: str,
	justificationText: text,
	files: list(entryFile),
	createdBy: text,
	createdByName: text,
	dateCreated: text
});
export type Justification = z.infer<typeof justification>;

export const lineNote = z.object({
	id: z.string(),
	text: str,
	noteText: text,
	files: list(entryFile),
	createdBy: text,
	createdByName: text,
	dateCreated: text
});
export type LineNote = z.infer<typeof lineNote>;

/** One row of the claim's schedule: a section, or an item with its claim figures. */
export const claimRow = z.object({
	id: z.string(),
	type: z
		.string()
		.nullish()
		.transform((value): 'section' | 'item' => (value === 'section' ? 'section' : 'item')),
	itemNumber: str,
	description: str,
	parentId: text,
	level: count,
	order: z
		.union([z.number(), z.string()])
		.nullish()
		.transform((value) => {
			const n = Number(value ?? 0);
			return Number.isFinite(n) ? n : 0;
		}),
	quantity: optionalDecimal,
	unitOfMeasure: text,
	rate: optionalDecimal,
	budgetCode: text,
	lineId: text,
	whenComplete: amount,
	previouslyApproved: amount,
	currentClaim: amount,
	claimedToDate: amount,
	percentageComplete: optionalDecimal,
	justifications: list(justification),
	notes: list(lineNote),
	variationId: text,
	variationNumber: text,
	variationTitle: text,
	variationStatus: text
});
export type ClaimRow = z.infer<typeof claimRow>;

const tier = z.object({ threshold: amount, rate: optionalDecimal });
export const retentionConfig = z
	.object({
		basis: text,
		initialRate: optionalDecimal,
		maxValue: optionalDecimal,
		variationBasis: text,
		variationInitialRate: optionalDecimal,
		variationMaxValue: optionalDecimal,
		tiers: list(tier)
	})
	.nullish()
	.transform((value): RetentionConfig => ({
		basis: retentionBasis(value?.basis),
		initialRate: value?.initialRate ?? zero(),
		maxValue: value?.maxValue ?? null,
		variationBasis: retentionBasis(value?.variationBasis),
		variationInitialRate: value?.variationInitialRate ?? zero(),
		variationMaxValue: value?.variationMaxValue ?? null,
		tiers: (value?.tiers ?? []).map((t) => ({ threshold: t.threshold, rate: t.rate ?? zero() }))
	}));

const flag = z
	.boolean()
	.nullish()
	.transform((value) => value === true);

export const claimPage = z.object({
	claim,
	scheduleItems: list(claimRow),
	variationItems: list(claimRow),
	retentionConfig,
	permissions: z
		.object({ canSubmit: flag, canApprove: flag, canManageAttachments: flag, canEditClaimed: flag })
		.nullish()
		.transform((value) => value ?? { canSubmit: false, canApprove: false, canManageAttachments: false, canEditClaimed: false }),
	membershipRole: text,
	contract: z.object({ contractNumber: str, title: str }).nullish(),
	totalContractValue: amount,
	contractWorksValue: amount,
	approvedVariationsValue: amount,
	totalRetentionHeld: amount,
	defaultTaxRate: z.object({ rate: optionalDecimal, name: str }).nullish(),
	userOrganisationUserId: text,
	currentUser: z.object({ id: text, name: text, email: text }).nullish()
});
export type ClaimPage = z.infer<typeof claimPage>;

const claimAnswer = z.object({ claim, message: text });
const referenceAnswer = z.object({ externalReference: text });
const idAnswer = (key: 'noteId' | 'justificationId') => z.object({ [key]: text, message: text });

const CLAIMS = '/api/contracts/{organisationId}/{projectId}/{contractId}/progressclaims';
const CLAIM_PAGE = '/{organisationId}/{projectId}/contracts/{contractId}/progressclaims/{claimId}';

export const claimsEndpoints = {
	claimsPage: endpoint(
		'GET',
		'/api/project/{organisationId}/{projectId}/contracts/{contractId}/progressclaims',
		z.object({ claimsData }),
		'Failed to load progress claims'
	),
	claimPage: endpoint(
		'GET',
		'/api/project/{organisationId}/{projectId}/contracts/{contractId}/progressclaims/{claimId}',
		claimPage,
		'Failed to load progress claim'
	),
	command: endpoint('POST', CLAIMS, claimAnswer.partial(), 'Unable to update claim'),
	remove: endpoint('DELETE', `${CLAIMS}/{claimId}`, commandAnswer, 'Failed to delete claim'),
	externalReference: endpoint('PATCH', `${CLAIMS}/{claimId}`, referenceAnswer, 'Failed to update external reference'),
	lineAction: endpoint('POST', CLAIM_PAGE, z.record(z.string(), z.unknown()), 'Failed to save changes'),
	assess: endpoint('POST', `${CLAIMS}/{claimId}/assess`, commandAnswer, 'Failed to save assessment'),
	// Answered with the file's bytes: opened by path, declared for the route contract.
	file: endpoint('GET', `${CLAIMS}/{claimId}/files/{fileId}`, z.unknown(), 'Failed to download file')
};

export interface ContractPlace {
	organisationId: string;
	projectId: string;
	contractId: string;
}
type ClaimPlace = ContractPlace & { claimId: string };

/** Claimed amounts of one line as the service stores them. */
export interface LineUpdate {
	lineId: string;
	percentageComplete: number;
	claimedToDate: number;
	currentClaim: number;
}

/** The host's assessment of one line. */
export interface LineAssessment {
	lineId: string;
	assessedQuantity: number | null;
	assessedRate: number;
	assessedAmountThisClaim: number;
	assessmentExplanation: string;
}

export type ClaimCommand = 'submit' | 'approve' | 'reopen';

/** An uploaded file as a new note or justification names it. */
export interface NewEntryFile {
	documentId: string;
	fileName: string;
	fileSize: number;
	filePath: string;
}

/** The same call with another text for a failure the service does not explain. */
const failingWith = <E extends { failure: string }>(ep: E, failure: string): E => ({ ...ep, failure });

export function claimsApi(place: ContractPlace, send?: Transport) {
	const params = { organisationId: place.organisationId, projectId: place.projectId, contractId: place.contractId };
	const at = (claimId: string): ClaimPlace => ({ ...params, claimId });
	return {
		page: () => call(claimsEndpoints.claimsPage, { params, send }),
		claimPage: (claimId: string) => call(claimsEndpoints.claimPage, { params: at(claimId), send }),
		create: (periodStart: string, periodEnd: string, notes: string | null) =>
			call(failingWith(claimsEndpoints.command, 'Failed to create claim'), {
				params,
				body: { action: 'create', periodStart, periodEnd, notes },
				send
			}),
		/** A status change; `failure` is shown when the service gives no message. */
		command: (action: ClaimCommand, claimId: string, failure: string, extra: Record<string, unknown> = {}) =>
			call(failingWith(claimsEndpoints.command, failure), { params, body: { ...extra, action, claimId }, send }),
		updateNotes: (claimId: string, notes: string) =>
			call(failingWith(claimsEndpoints.command, 'Failed to update notes'), { params, body: { action: 'update-notes', claimId, notes }, send }),
		remove: (claimId: string) => call(claimsEndpoints.remove, { params: at(claimId), send }),
		setExternalReference: (claimId: string, externalReference: string | null) =>
			call(claimsEndpoints.externalReference, {
				params: at(claimId),
				body: { action: 'update-external-reference', externalReference },
				send
			}),
		updateLines: (claimId: string, updates: LineUpdate[]) =>
			call(claimsEndpoints.lineAction, { params: at(claimId), body: { action: 'update-lines', updates }, send }),
		createNote: (claimId: string, claimLineId: string, noteText: string, files: NewEntryFile[]) =>
			call(
				{ ...claimsEndpoints.lineAction, answer: idAnswer('noteId'), failure: 'Failed to add note' },
				{ params: at(claimId), body: { action: 'create-note', claimLineId, noteText, files }, send }
			),
		deleteNote: (claimId: string, noteId: string) =>
			call(
				{ ...claimsEndpoints.lineAction, failure: 'Failed to delete note' },
				{ params: at(claimId), body: { action: 'delete-note', noteId }, send }
			),
		createJustification: (claimId: string, claimLineId: string, justificationText: string, files: NewEntryFile[] = []) =>
			call(
				{ ...claimsEndpoints.lineAction, answer: idAnswer('justificationId'), failure: 'Failed to add justification' },
				{ params: at(claimId), body: { action: 'create-justification', claimLineId, justificationText, files }, send }
			),
		deleteJustification: (claimId: string, justificationId: string) =>
			call(
				{ ...claimsEndpoints.lineAction, failure: 'Failed to delete justification' },
				{ params: at(claimId), body: { action: 'delete-justification', justificationId }, send }
			),
		assess: (claimId: string, lineAssessments: LineAssessment[]) =>
			call(claimsEndpoints.assess, {
				params: at(claimId),
				body: { generalExplanation: 'Assessment completed', lineAssessments },
				send
			})
	};
}

export type ExportType = 'claim' | 'schedule';

/** The service path of a claim document: the claim itself, or the payment schedule of an approved claim. */
export function exportPath(place: ContractPlace, claimId: string, type: ExportType, preview = false): string {
	const ep = { method: 'GET' as const, path: `${CLAIMS}/{claimId}/export`, answer: z.unknown(), failure: '' };
	return callPath(ep, { ...place, claimId }, { type, preview: preview ? 'true' : undefined });
}

/** The same, absolute, for a new tab or an embedded viewer. */
export function exportUrl(place: ContractPlace, claimId: string, type: ExportType, preview = false): string {
	return resolveServiceUrl(exportPath(place, claimId, type, preview));
}

/** The service path of a file on one of the claim's line notes or justifications. */
export function entryFilePath(place: ContractPlace, claimId: string, fileId: string, preview = false): string {
	return callPath(claimsEndpoints.file, { ...place, claimId, fileId }, { preview: preview ? 'true' : undefined });
}
