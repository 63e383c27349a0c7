/**
 * Contracts over real HTTP: a project set up for contracts from the set-up card's requests, the
 * creation page's data, creation refused field by field and then accepted, the register and the
 * contract header, and deletion.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startService, type RunningService } from '../support/service';
import { list, projectWithSubcontractor as withSubcontractor, request, type Json } from './contracts-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

/** A signed-in owner of a host organisation with a project and a subcontractor in it. */
const projectWithSubcontractor = () =>
	withSubcontractor(svc, {
		label: 'contracts',
		host: 'Contract Builders',
		project: 'Harbour',
		sub: { name: 'Sparks', discipline: 'Electrical', firstName: 'Sam', lastName: 'Sparks' }
	});

describe('contracts', () => {
	it('sets a project up, creates a contract with a checked form, lists it and deletes it', async () => {
		const { owner, organisationId, projectId, subId } = await projectWithSubcontractor();
		const page = `/api/project/${organisationId}/${projectId}/contracts`;

		// Without types and statuses the creation page has nothing to offer; the set-up card's two
		// requests, sent together, give the project defaults.
		let create = await request(owner, 'GET', `${page}/create`);
		expect(create).toMatchObject({ status: 200, body: { success: true, contractTypes: [], hasOrgTemplates: false } });
		expect(await request(owner, 'POST', `/api/projects/${projectId}/activate-templates/contracts`, { organisationId })).toMatchObject({
			status: 400,
			body: { success: false }
		});
		const [types, statuses] = await Promise.all(
			['contract-types', 'contract-statuses'].map((what) =>
				request(owner, 'POST', `/api/projects/${projectId}/contracts/templates/${what}/defaults`, { organisationId })
			)
		);
		expect(list(types!.body.contractTypes).map((t) => t.name)).toEqual(['Subcontract', 'Supply', 'Consultancy']);
		expect(list(statuses!.body.contractStatuses).map((s) => s.name)).toEqual(['Draft', 'Active', 'Complete']);

		create = await request(owner, 'GET', `${page}/create`);
		const subcontract = list(create.body.contractTypes).find((t) => t.prefix === 'SC')!;
		const draft = list(create.body.contractStatuses).find((s) => s.name === 'Draft')!;
		expect(list(create.body.organisations).map((o) => o.id)).toEqual([subId]);
		expect(list(create.body.taxRates).find((t) => t.isDefault)).toMatchObject({ code: 'GST', rate: 10 });
		expect(create.body.retentionDefaults).toMatchObject({ retentionBasis: 'percentage', retentionInitialRate: '10' });

		// The contacts come from the subcontractor's people.
		const users = await request(owner, 'GET', `/api/organisations/users?organisationId=${subId}`);
		expect(users.status).toBe(200);
		const contact = (users.body as unknown as Json[])[0]!;
		expect(contact).toMatchObject({ firstName: 'Sam', lastName: 'Sparks' });

		const form = {
			title: 'Electrical services',
			contractTypeId: subcontract.id,
			contractStatusId: draft.id,
			contractedOrganisationId: subId,
			contactIds: [contact.id],
			contractClassification: 'cost',
			retentionInitialRate: '5',
			claimStartingNumber: '',
			submitWithWorkflow: false,
			items: [
				{ id: 'sectionAAAAAAAAAAAAAA', type: 'section', description: 'Level 1', parentId: null, level: 0, order: 0 },
				{
					id: 'itemBBBBBBBBBBBBBBBBB',
					type: 'item',
					description: 'Cabling',
					parentId: 'sectionAAAAAAAAAAAAAA',
					order: 0,
					quantity: 3,
					rate: 0.335,
					totalValue: 5
				},
				{
					id: 'itemCCCCCCCCCCCCCCCCC',
					type: 'item',
					description: 'Boards',
					parentId: null,
					order: 1,
					quantity: '2',
					rate: '1250.50',
					totalValue: null
				}
			]
		};
		const refused = await request(owner, 'POST', `/api/projects/${projectId}/contracts`, {
			...form,
			title: 'X',
			contactIds: [],
			claimStartingNumber: '1.5',
			items: [{ ...form.items[1], parentId: 'missing', description: ' ' }]
		});
		expect(refused.status).toBe(400);
		expect(refused.body).toMatchObject({
			success: false,
			error: expect.any(String),
			form: {
				errors: {
					title: ['Title must be at least 2 characters.'],
					contactIds: ['Please select at least one contact'],
					claimStartingNumber: ['Claim starting number must be a positive whole number'],
					'items.0.description': ['Description is required']
				}
			}
		});

		const made = await request(owner, 'POST', `/api/projects/${projectId}/contracts`, form);
		expect(made).toMatchObject({ status: 200, body: { success: true, contractNumber: 'SC-001' } });
		const contractId = made.body.contractId as string;
		expect(made.body.redirectTo).toBe(`/${organisationId}/${projectId}/contracts/${contractId}/progressclaims`);

		// The register: totals from quantity x rate by the money rule (3 x 0.335 = 1.005 -> 1.01).
		const register = await request(owner, 'GET', `${page}/register`);
		const data = register.body.contractsData as Json;
		expect(data).toMatchObject({ isHostOrganisation: true, metrics: { totalContractValue: 2502.01, claimsInWorkflow: 0 } });
		expect(list(data.data)).toEqual([
			expect.objectContaining({
				id: contractId,
				contractNumber: 'SC-001',
				contractName: 'Electrical services',
				contractType: expect.objectContaining({ name: 'Subcontract', prefix: 'SC' }),
				contractStatus: expect.objectContaining({ name: 'Draft' }),
				contractedOrganisation: expect.objectContaining({ id: subId }),
				totalScheduleOfValues: 2502.01,
				approvedAmount: 0,
				progressPercentage: 0,
				claimsCount: 0
			})
		]);
		expect(data.organisations).toHaveProperty(subId);

		expect(await request(owner, 'GET', `${page}/${contractId}/header`)).toMatchObject({
			status: 200,
			body: { contract: { contractNumber: 'SC-001', contractType: 'Subcontract', contractStatus: 'Draft' }, isHost: true }
		});

		expect(await request(owner, 'DELETE', `/api/contracts/${organisationId}/${projectId}/${contractId}`)).toMatchObject({
			status: 200,
			body: { success: true }
		});
		expect(list(((await request(owner, 'GET', `${page}/register`)).body.contractsData as Json).data)).toEqual([]);
	});
});
