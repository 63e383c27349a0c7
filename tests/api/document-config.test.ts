/**
 * Document configuration through the client's own calls: ids made by a client never reach into
 * another organisation's or project's items, and the tools page data carries what the pages show.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { configCalls, type ConfigCalls } from '$lib/documents/config/api';
import { Agent } from '../support/agent';
import { startService, type RunningService } from '../support/service';
import { GOOD_PASSWORD, freshEmail, lastCode } from './auth-support';

let svc: RunningService;

interface Company {
	agent: Agent;
	config: ConfigCalls;
	organisationId: string;
	projectId: string;
}

/** A signed-in owner of a new host organisation with one project. */
async function company(tag: string): Promise<Company> {
	const agent = new Agent(svc.url);
	const email = freshEmail(tag);
	expect((await agent.auth.signup({ email, password: GOOD_PASSWORD })).ok).toBe(true);
	expect(await agent.auth.verifyEmail(email, await lastCode(svc.dataDir, email))).toMatchObject({ ok: true });
	const created = await agent.org.create({ name: `${tag} Builders`, description: '', businessNumber: '', accountType: 'host' });
	if (!created.ok) throw new Error(created.error);
	const organisationId = created.data.data.id;
	const project = await agent.project.create(`${tag} Tower`, organisationId);
	if (!project.ok) throw new Error(project.error);
	return { agent, config: configCalls(agent.send), organisationId, projectId: project.data.projectId };
}

let a: Company;
let b: Company;

beforeAll(async () => {
	svc = await startService();
	a = await company('Alpha');
	b = await company('Bravo');
});
afterAll(async () => {
	await svc?.stop();
});

const ID = 'AlphaTypeId_000000001';

describe('client-made ids', () => {
	it("are never written over, moved or reached from another organisation's scope", async () => {
		const made = await a.config.create('type', { name: 'Drawing', description: '' }, { organisationId: a.organisationId }, ID);
		expect(made).toMatchObject({ ok: true, data: { id: ID, name: 'Drawing', description: null } });

		// The same id from another organisation, and from the owner's own project, is refused.
		expect(await b.config.create('type', { name: 'Hijack', description: '' }, { organisationId: b.organisationId }, ID)).toMatchObject({
			ok: false,
			status: 409
		});
		expect(
			await a.config.create('status', { name: 'Moved', description: '' }, { organisationId: a.organisationId, projectId: a.projectId }, ID)
		).toMatchObject({ ok: false, status: 409 });
		// Another organisation's member can neither change nor delete it by its id.
		for (const refused of [await b.config.update('type', ID, { name: 'Hijack', description: '' }), await b.config.remove('type', ID)]) {
			expect(refused.ok).toBe(false);
			expect([403, 404]).toContain(refused.ok ? 200 : refused.status);
		}
		// A type's id does not name a status.
		expect(await a.config.update('status', ID, { name: 'Wrong kind', description: '' })).toMatchObject({ ok: false, status: 404 });

		const lists = await a.config.organisationPage(a.organisationId);
		expect(lists.ok && lists.data.documentTypes.map((t) => [t.id, t.name])).toEqual([[ID, 'Drawing']]);
		expect(lists.ok && lists.data.documentStatuses).toEqual([]);
		const other = await b.config.organisationPage(b.organisationId);
		expect(other.ok && other.data.documentTypes).toEqual([]);
	});

	it.each([
		['a path', '../types/x'],
		['a space', 'has space'],
		['a quote', "it's"]
	])('with %s are refused', async (_case, id) => {
		const refused = await a.config.create('discipline', { name: `Civil ${id}`, description: '' }, { organisationId: a.organisationId }, id);
		expect(refused).toMatchObject({ ok: false, status: 400 });
		const lists = await a.config.organisationPage(a.organisationId);
		expect(lists.ok && lists.data.documentDisciplines).toEqual([]);
	});

	it("cannot put an item into another organisation or another organisation's project", async () => {
		expect(await b.config.create('type', { name: 'Intruder', description: '' }, { organisationId: a.organisationId })).toMatchObject({
			ok: false
		});
		expect(
			await b.config.create('type', { name: 'Intruder', description: '' }, { organisationId: b.organisationId, projectId: a.projectId })
		).toMatchObject({ ok: false });
		expect(await b.config.createDefaults('status', { organisationId: a.organisationId })).toMatchObject({ ok: false });
		expect(await b.config.createDefaults('status', { organisationId: b.organisationId, projectId: a.projectId })).toMatchObject({ ok: false });
		const lists = await a.config.projectPage(a.organisationId, a.projectId);
		expect(lists.ok && [lists.data.documentTypes, lists.data.documentStatuses]).toEqual([[], []]);
		expect(await a.config.organisationPage(a.organisationId)).toMatchObject({
			ok: true,
			data: { documentTypes: [{ id: ID }], documentStatuses: [] }
		});
	});

	it("activates only the project's own organisation's items, and shows them active on the project page", async () => {
		expect(await b.config.activate('type', ID, b.projectId, true)).toMatchObject({ ok: false, status: 404 });
		expect(await b.config.activate('type', ID, a.projectId, true)).toMatchObject({ ok: false });

		expect(await a.config.activate('type', ID, a.projectId, true)).toMatchObject({ ok: true });
		const page = await a.config.projectPage(a.organisationId, a.projectId);
		expect(page.ok && page.data.orgDocumentTypes.map((t) => [t.id, t.isActive])).toEqual([[ID, true]]);
		expect(await a.config.activate('type', ID, a.projectId, false)).toMatchObject({ ok: true });
		const after = await a.config.projectPage(a.organisationId, a.projectId);
		expect(after.ok && after.data.orgDocumentTypes.map((t) => [t.id, t.isActive])).toEqual([[ID, false]]);
	});
});

describe('default sets', () => {
	it("create the project's own items on the project path and the organisation's on the organisation path", async () => {
		const project = await a.config.createDefaults('discipline', { organisationId: a.organisationId, projectId: a.projectId });
		expect(project.ok && project.data.length).toBeGreaterThan(0);
		expect(project.ok && project.data.every((d) => d.projectId === a.projectId)).toBe(true);
		const statuses = await a.config.createDefaults('status', { organisationId: a.organisationId });
		expect(statuses.ok && statuses.data.length).toBeGreaterThan(0);
		expect(statuses.ok && statuses.data.every((s) => !s.projectId && s.documentStatusStyle)).toBe(true);

		const page = await a.config.projectPage(a.organisationId, a.projectId);
		expect(page.ok && page.data.documentDisciplines.map((d) => d.id).sort()).toEqual(project.ok && project.data.map((d) => d.id).sort());
		expect(page.ok && page.data.orgDocumentStatuses.map((s) => s.id).sort()).toEqual(statuses.ok && statuses.data.map((s) => s.id).sort());
	});
});
