/**
 * Contracts over real HTTP: a project set up for contracts from the set-up card's requests, the
 * creation page's data, creation refused field by field and then accepted, the register and the
 * contract header, and deletion.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { directoryCalls } from '$lib/directory/api';
import { Agent } from '../support/agent';
import { startService, type RunningService } from '../support/service';
import { GOOD_PASSWORD, freshEmail, lastCode } from './auth-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

type Json = Record<string, unknown>;

/** Sends a JSON request through the agent's session; answers the status and the parsed body. */
async function request(agent: Agent, method: string, path: string, body?: unknown): Promise<{ status: number; body: Json }> {
	const init = body === undefined ? { method } : { method, body: JSON.stringify(body) };
	const response = await agent.send(path, init);
	return { status: response.status, body: (await response.json()) as Json };
}

function list(value: unknown): Json[] {
	expect(Array.isArray(value)).toBe(true);
	return value as Json[];
}

/** A signed-in owner of a host organisation with a project and a subcontractor in it. */
async function projectWithSubcontractor() {
	const owner = new Agent(svc.url);
	const email = freshEmail('contracts');
	expect((await owner.auth.signup({ email, password: GOOD_PASSWORD })).ok).toBe(true);
	expect(await owner.auth.verifyEmail(email, await lastCode(svc.dataDir, email))).toMatchObject({ ok: true });
	const created = await owner.org.create({ name: `Contract Builders ${Date.now()}`, description: '', businessNumber: '', accountType: 'host' });
	if (!created.ok) throw new Error(created.error);
	const organisationId = created.data.data.id;
	const project = await owner.project.create('Harbour', organisationId);
	if (!project.ok) throw new Error(project.error);
	const projectId = project.data.projectId;
	const directory = directoryCalls(owner.send);
	const people = await directory.projectPeople(organisationId, projectId);
	if (!people.ok) throw new Error(people.error);
	const made = await directory.createWithDirector({
		organisationName: `Sparks ${Date.now()}`,
		organisationDescription: 'Electrical',
		businessNumber: '',
		discipline: 'Electrical',
		directorEmail: freshEmail('sparks'),
		directorFirstName: 'Sam',
		directorLastName: 'Sparks',
		directorJobTitle: 'Director',
		projectId,
		projectPermissionTemplateId: people.data.directory.projectPermissionTemplates[0]!.id
	});
	if (!made.ok) throw new Error(made.error);
	return { owner, organisationId, projectId, subId: made.data.organisationId };
}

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
