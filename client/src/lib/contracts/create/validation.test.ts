import { describe, expect, it } from 'vitest';
import { checkContractForm, emptyContractForm, retentionFromDefaults, type ContractForm } from './validation';

const item = (description: string) => ({ id: 'a', type: 'item', description, quantity: 1, rate: 0 });

function validForm(): ContractForm<ReturnType<typeof item>> {
	return {
		...emptyContractForm([item('Line item 1')]),
		title: 'Site works',
		contractTypeId: 't1',
		contractStatusId: 's1',
		contractedOrganisationId: 'o1',
		contactIds: ['u1']
	};
}

describe('contract form check', () => {
	it('accepts a complete form and sends trimmed values, nulls and numbers', () => {
		const form = { ...validForm(), title: '  Site works ', description: '   ', startDate: ' 2026-02-28 ', claimStartingNumber: '3' };
		const { errors, body } = checkContractForm(form);
		expect(errors).toEqual({});
		expect(body).toMatchObject({
			title: 'Site works',
			description: null,
			startDate: '2026-02-28',
			actualCompletionDate: null,
			retentionBasis: 'percentage',
			retentionMaxValue: 5,
			retentionInitialRate: 10,
			retentionVariationBasis: null,
			retentionVariationMaxValue: null,
			retentionReleaseTriggerMinApproval: 90,
			retentionReleaseTriggerInitialReleaseAmount: 50,
			claimStartingNumber: 3,
			paymentTermsDays: null,
			contractCurrency: 'AUD',
			submitWithWorkflow: false,
			executionWorkflowTemplateId: null,
			items: [{ id: 'a', description: 'Line item 1', quantity: 1 }]
		});
	});

	it.each<[string, Partial<ContractForm<ReturnType<typeof item>>>, string, string]>([
		['a one-letter title', { title: ' a ' }, 'title', 'Title must be at least 2 characters.'],
		['a long title', { title: 'x'.repeat(201) }, 'title', 'Title must be at most 200 characters.'],
		['no type', { contractTypeId: '' }, 'contractTypeId', 'Please select a contract type'],
		['no status', { contractStatusId: '' }, 'contractStatusId', 'Please select a contract status'],
		['no organisation', { contractedOrganisationId: '' }, 'contractedOrganisationId', 'Please select a contracted organisation'],
		['no contact', { contactIds: [] }, 'contactIds', 'Please select at least one contact'],
		['a date that does not exist', { startDate: '2026-02-30' }, 'startDate', 'Please select a valid date.'],
		['a date in another format', { actualCompletionDate: '28/02/2026' }, 'actualCompletionDate', 'Please select a valid date.'],
		['a negative max value', { retentionMaxValue: '-1' }, 'retentionMaxValue', 'Max retention value must be positive'],
		['a rate over 100', { retentionInitialRate: '100.5' }, 'retentionInitialRate', 'Initial retention rate must be between 0 and 100'],
		[
			'a rate that is no number',
			{ retentionVariationInitialRate: '5%' },
			'retentionVariationInitialRate',
			'Variation initial rate must be between 0 and 100'
		],
		[
			'a negative variation max',
			{ retentionVariationMaxValue: '-0.01' },
			'retentionVariationMaxValue',
			'Variation max retention value must be positive'
		],
		[
			'a release trigger over 100',
			{ retentionReleaseTriggerMinApproval: '101' },
			'retentionReleaseTriggerMinApproval',
			'Min approval percentage must be between 0 and 100'
		],
		[
			'a release amount under 0',
			{ retentionReleaseTriggerInitialReleaseAmount: '-5' },
			'retentionReleaseTriggerInitialReleaseAmount',
			'Initial release amount must be between 0 and 100'
		],
		['claim starting number 1.5', { claimStartingNumber: '1.5' }, 'claimStartingNumber', 'Claim starting number must be a positive whole number'],
		['claim starting number 0', { claimStartingNumber: '0' }, 'claimStartingNumber', 'Claim starting number must be a positive whole number'],
		['claim starting number -2', { claimStartingNumber: '-2' }, 'claimStartingNumber', 'Claim starting number must be a positive whole number'],
		['payment terms of 1e3 days', { paymentTermsDays: '1e3' }, 'paymentTermsDays', 'Payment terms days must be a positive whole number'],
		['a warranty of half a month', { warrantyPeriodMonths: '0.5' }, 'warrantyPeriodMonths', 'Warranty period must be a positive whole number'],
		['a long description', { description: 'x'.repeat(1001) }, 'description', 'Description must be at most 1,000 characters.'],
		['long payment terms', { paymentTerms: 'x'.repeat(501) }, 'paymentTerms', 'Payment terms must be at most 500 characters.'],
		['a six-letter currency', { contractCurrency: 'AUDAUD' }, 'contractCurrency', 'Currency must be at most 5 characters.'],
		['a schedule row without description', { items: [item('ok'), item('  ')] }, 'items.1.description', 'Description is required']
	])('refuses %s', (_case, change, field, message) => {
		const { errors, body } = checkContractForm({ ...validForm(), ...change });
		expect(errors).toEqual({ [field]: message });
		expect(body).toBeNull();
	});

	it.each([
		['claimStartingNumber', '1', 1],
		['claimStartingNumber', ' 12 ', 12],
		['claimStartingNumber', '2.0', 2],
		['retentionInitialRate', '0', 0],
		['retentionInitialRate', '100', 100],
		['retentionMaxValue', '.5', 0.5],
		['retentionVariationInitialRate', '', null]
	] as const)('reads %s %j as %j', (field, text, value) => {
		const { errors, body } = checkContractForm({ ...validForm(), [field]: text });
		expect(errors).toEqual({});
		expect(body?.[field]).toBe(value);
	});

	it('submits with the workflow when an execution template is chosen', () => {
		const { body } = checkContractForm({ ...validForm(), executionWorkflowTemplateId: 'wf1' });
		expect(body).toMatchObject({ submitWithWorkflow: true, executionWorkflowTemplateId: 'wf1' });
	});
});

describe('retention defaults', () => {
	it('fills missing base fields with a new contract values and keeps the variation fields as given', () => {
		expect(retentionFromDefaults({ retentionBasis: null, retentionInitialRate: 7.5, retentionVariationBasis: 'max_value' })).toEqual({
			retentionBasis: 'percentage',
			retentionMaxValue: '5',
			retentionInitialRate: '7.5',
			retentionVariationBasis: 'max_value',
			retentionVariationMaxValue: '',
			retentionVariationInitialRate: '',
			retentionReleaseTriggerMinApproval: '90',
			retentionReleaseTriggerInitialReleaseAmount: '50'
		});
	});
});
