/**
 * The contract creation form: its values (held as text, as typed), the defaults of a new contract,
 * and the check that runs on every change, giving the messages shown under the fields and, when
 * there are none, the body sent to the service.
 */
import type { CreateContractBody, RetentionSettings } from '../api';

export type RetentionField =
	| 'retentionBasis'
	| 'retentionMaxValue'
	| 'retentionInitialRate'
	| 'retentionVariationBasis'
	| 'retentionVariationMaxValue'
	| 'retentionVariationInitialRate'
	| 'retentionReleaseTriggerMinApproval'
	| 'retentionReleaseTriggerInitialReleaseAmount';

/** The part of a schedule row the form checks; the rest travels as it is. */
export interface ScheduleRowLike {
	description: string;
}

export interface ContractForm<Item extends ScheduleRowLike = ScheduleRowLike> extends Record<RetentionField, string> {
	title: string;
	description: string;
	contractTypeId: string;
	contractStatusId: string;
	contractedOrganisationId: string;
	contactIds: string[];
	startDate: string;
	contractExecutionDate: string;
	estimatedCompletionDate: string;
	actualCompletionDate: string;
	contractClassification: 'cost' | 'revenue';
	progressClaimFrequency: 'weekly' | 'fortnightly' | 'monthly';
	paymentTermsDays: string;
	warrantyPeriodMonths: string;
	paymentTerms: string;
	notes: string;
	contractCurrency: string;
	claimStartingNumber: string;
	complianceRequirements: string[];
	claimWorkflowTemplateId: string;
	executionWorkflowTemplateId: string;
	variationWorkflowTemplateId: string;
	items: Item[];
}

export const RETENTION_BASES = [
	{ value: 'percentage', label: 'Percentage' },
	{ value: 'max_value', label: 'Max Value' },
	{ value: 'bank_guarantee', label: 'Bank Guarantee' }
] as const;

/** The label of a stored basis; "tiered" is shown although it cannot be chosen. */
export function retentionBasisLabel(value: string): string {
	if (value === 'tiered') return 'Tiered';
	return RETENTION_BASES.find((basis) => basis.value === value)?.label ?? value;
}

export function emptyContractForm<Item extends ScheduleRowLike>(items: Item[]): ContractForm<Item> {
	return {
		title: '',
		description: '',
		contractTypeId: '',
		contractStatusId: '',
		contractedOrganisationId: '',
		contactIds: [],
		startDate: '',
		contractExecutionDate: '',
		estimatedCompletionDate: '',
		actualCompletionDate: '',
		contractClassification: 'cost',
		progressClaimFrequency: 'monthly',
		retentionBasis: 'percentage',
		retentionMaxValue: '5',
		retentionInitialRate: '10',
		retentionVariationBasis: '',
		retentionVariationMaxValue: '',
		retentionVariationInitialRate: '',
		retentionReleaseTriggerMinApproval: '90',
		retentionReleaseTriggerInitialReleaseAmount: '50',
		paymentTermsDays: '',
		warrantyPeriodMonths: '',
		paymentTerms: '',
		notes: '',
		contractCurrency: 'AUD',
		claimStartingNumber: '',
		complianceRequirements: [],
		claimWorkflowTemplateId: '',
		executionWorkflowTemplateId: '',
		variationWorkflowTemplateId: '',
		items
	};
}

const asText = (value: string | number | null | undefined): string => (value === null || value === undefined ? '' : String(value));

/**
 * The retention fields filled from the page's defaults: the base fields fall back to a new
 * contract's values, the variation fields take the defaults as they are.
 */
export function retentionFromDefaults(defaults: RetentionSettings): Record<RetentionField, string> {
	const or = (value: string | number | null | undefined, fallback: string) =>
		value === null || value === undefined || value === '' ? fallback : String(value);
	return {
		retentionBasis: or(defaults.retentionBasis, 'percentage'),
		retentionMaxValue: or(defaults.retentionMaxValue, '5'),
		retentionInitialRate: or(defaults.retentionInitialRate, '10'),
		retentionVariationBasis: asText(defaults.retentionVariationBasis),
		retentionVariationMaxValue: asText(defaults.retentionVariationMaxValue),
		retentionVariationInitialRate: asText(defaults.retentionVariationInitialRate),
		retentionReleaseTriggerMinApproval: or(defaults.retentionReleaseTriggerMinApproval, '90'),
		retentionReleaseTriggerInitialReleaseAmount: or(defaults.retentionReleaseTriggerInitialReleaseAmount, '50')
	};
}

export type FormErrors = Record<string, string>;

export interface Checked {
	errors: FormErrors;
	/** The body to send; null while any field has a message. */
	body: CreateContractBody | null;
}

const DATE_TEXT = /^\d{4}-\d{2}-\d{2}$/;
const NUMBER_TEXT = /^[+-]?(\d+\.?\d*|\.\d+)$/;
const WHOLE_TEXT = /^\+?\d+(\.0*)?$/;

function isCalendarDate(text: string): boolean {
	if (!DATE_TEXT.test(text)) return false;
	const [year, month, day] = text.split('-').map(Number) as [number, number, number];
	const date = new Date(Date.UTC(year, month - 1, day));
	return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

const DECIMAL_RULES: { field: RetentionField; max: number | null; message: string }[] = [
	{ field: 'retentionMaxValue', max: null, message: 'Max retention value must be positive' },
	{ field: 'retentionInitialRate', max: 100, message: 'Initial retention rate must be between 0 and 100' },
	{ field: 'retentionVariationMaxValue', max: null, message: 'Variation max retention value must be positive' },
	{ field: 'retentionVariationInitialRate', max: 100, message: 'Variation initial rate must be between 0 and 100' },
	{ field: 'retentionReleaseTriggerMinApproval', max: 100, message: 'Min approval percentage must be between 0 and 100' },
	{ field: 'retentionReleaseTriggerInitialReleaseAmount', max: 100, message: 'Initial release amount must be between 0 and 100' }
];

const WHOLE_RULES: { field: 'paymentTermsDays' | 'warrantyPeriodMonths' | 'claimStartingNumber'; message: string }[] = [
	{ field: 'paymentTermsDays', message: 'Payment terms days must be a positive whole number' },
	{ field: 'warrantyPeriodMonths', message: 'Warranty period must be a positive whole number' },
	{ field: 'claimStartingNumber', message: 'Claim starting number must be a positive whole number' }
];

const TEXT_LIMITS: { field: 'description' | 'paymentTerms' | 'notes'; max: number; message: string }[] = [
	{ field: 'description', max: 1000, message: 'Description must be at most 1,000 characters.' },
	{ field: 'paymentTerms', max: 500, message: 'Payment terms must be at most 500 characters.' },
	{ field: 'notes', max: 1000, message: 'Notes must be at most 1,000 characters.' }
];

const DATE_FIELDS = ['startDate', 'contractExecutionDate', 'estimatedCompletionDate', 'actualCompletionDate'] as const;

/** A decimal field's value: null when empty, undefined when it breaks its rule. */
export function decimalValue(text: string, max: number | null): number | null | undefined {
	const trimmed = text.trim();
	if (trimmed === '') return null;
	if (!NUMBER_TEXT.test(trimmed)) return undefined;
	const value = Number(trimmed);
	if (!Number.isFinite(value) || value < 0 || (max !== null && value > max)) return undefined;
	return value;
}

/** A whole-number field's value: null when empty, undefined unless it is an integer of at least 1. */
export function wholeValue(text: string): number | null | undefined {
	const trimmed = text.trim();
	if (trimmed === '') return null;
	if (!WHOLE_TEXT.test(trimmed)) return undefined;
	const value = Number(trimmed);
	return Number.isSafeInteger(value) && value >= 1 ? value : undefined;
}

/** Checks the whole form. Messages are keyed by field; a schedule row's by `items.{index}.description`. */
export function checkContractForm<Item extends ScheduleRowLike>(form: ContractForm<Item>): Checked {
	const errors: FormErrors = {};
	const body: CreateContractBody = {};
	const orNull = (value: string) => (value.trim() === '' ? null : value.trim());

	const title = form.title.trim();
	if (title.length < 2) errors.title = 'Title must be at least 2 characters.';
	else if (title.length > 200) errors.title = 'Title must be at most 200 characters.';
	body.title = title;

	for (const { field, max, message } of TEXT_LIMITS) {
		const value = form[field].trim();
		if (value.length > max) errors[field] = message;
		body[field] = value === '' ? null : value;
	}

	if (!form.contractTypeId) errors.contractTypeId = 'Please select a contract type';
	if (!form.contractStatusId) errors.contractStatusId = 'Please select a contract status';
	if (!form.contractedOrganisationId) errors.contractedOrganisationId = 'Please select a contracted organisation';
	if (form.contactIds.length === 0) errors.contactIds = 'Please select at least one contact';
	body.contractTypeId = form.contractTypeId;
	body.contractStatusId = form.contractStatusId;
	body.contractedOrganisationId = form.contractedOrganisationId;
	body.contactIds = [...form.contactIds];

	for (const field of DATE_FIELDS) {
		const value = form[field].trim();
		if (value !== '' && !isCalendarDate(value)) errors[field] = 'Please select a valid date.';
		body[field] = value === '' ? null : value;
	}

	body.contractClassification = form.contractClassification;
	body.progressClaimFrequency = form.progressClaimFrequency;

	body.retentionBasis = orNull(form.retentionBasis);
	body.retentionVariationBasis = orNull(form.retentionVariationBasis);
	for (const { field, max, message } of DECIMAL_RULES) {
		const value = decimalValue(form[field], max);
		if (value === undefined) errors[field] = message;
		body[field] = value ?? null;
	}

	for (const { field, message } of WHOLE_RULES) {
		const value = wholeValue(form[field]);
		if (value === undefined) errors[field] = message;
		body[field] = value ?? null;
	}

	const currency = form.contractCurrency.trim();
	if (currency.length > 5) errors.contractCurrency = 'Currency must be at most 5 characters.';
	body.contractCurrency = currency === '' ? 'AUD' : currency;

	body.complianceRequirements = [...form.complianceRequirements];
	body.claimWorkflowTemplateId = form.claimWorkflowTemplateId || null;
	body.executionWorkflowTemplateId = form.executionWorkflowTemplateId || null;
	body.variationWorkflowTemplateId = form.variationWorkflowTemplateId || null;
	body.submitWithWorkflow = form.executionWorkflowTemplateId !== '';

	body.items = form.items.map((item, index) => {
		const description = item.description.trim();
		if (description === '') errors[`items.${index}.description`] = 'Description is required';
		return { ...item, description };
	});

	return { errors, body: Object.keys(errors).length === 0 ? body : null };
}

/** The form with the initial values the page data carries: known fields of the same kind only. */
export function withInitialValues<Item extends ScheduleRowLike>(
	form: ContractForm<Item>,
	initial: Record<string, unknown> | null | undefined
): ContractForm<Item> {
	const next: ContractForm<Item> = { ...form };
	const target = next as unknown as Record<string, unknown>;
	for (const [key, value] of Object.entries(initial ?? {})) {
		if (key === 'items' || !(key in target)) continue;
		const current = target[key];
		if (typeof current === 'string' && (typeof value === 'string' || typeof value === 'number')) target[key] = String(value);
		else if (Array.isArray(current) && Array.isArray(value) && value.every((entry) => typeof entry === 'string')) target[key] = [...value];
	}
	if (next.contractClassification !== 'revenue') next.contractClassification = 'cost';
	if (!['weekly', 'fortnightly', 'monthly'].includes(next.progressClaimFrequency)) next.progressClaimFrequency = 'monthly';
	return next;
}
