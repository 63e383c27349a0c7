import { describe, expect, it } from 'vitest';
import type { Transport } from '$lib/api/core';
import { INVALID_FORMAT, permissionCalls } from './api';

function answering(status: number, body: string, statusText = ''): { send: Transport; sent: { path: string; init?: RequestInit }[] } {
	const sent: { path: string; init?: RequestInit }[] = [];
	const send: Transport = async (path, init) => {
		sent.push({ path, init });
		return new Response(status === 204 ? null : body, { status, statusText });
	};
	return { send, sent };
}

describe('permission calls', () => {
	it.each([
		['an HTML page with 200', 200, '<!doctype html><title>Sign in</title>'],
		['an HTML page with 401', 401, '<html>Unauthorized</html>'],
		['plain text with 502', 502, 'Bad gateway']
	])('report %s as the invalid-format message', async (_case, status, body) => {
		const result = await permissionCalls(answering(status, body).send).rename('t1', 'New');
		expect(result).toMatchObject({ ok: false, status, error: INVALID_FORMAT });
	});

	it("keeps the service's own error and reads an empty success answer", async () => {
		expect(await permissionCalls(answering(403, '{"success":false,"error":"The owner template cannot be changed"}').send).remove('o')).toMatchObject({
			ok: false,
			error: 'The owner template cannot be changed'
		});
		expect(await permissionCalls(answering(204, '').send).remove('t')).toMatchObject({ ok: true });
	});

	it('names the status of a failed assignment that carries no error text', async () => {
		const result = await permissionCalls(answering(500, '{}', 'Internal Server Error').send).assignProjectUser('u1', null);
		expect(result).toMatchObject({ ok: false, error: 'Error 500: Internal Server Error' });
		const empty = await permissionCalls(answering(503, '', 'Service Unavailable').send).assignOrganisationUser('o', 'u', 't');
		expect(empty).toMatchObject({ ok: false, error: 'Error 503: Service Unavailable' });
	});

	it('sends a template with each checked permission set true, and assignments with a null template for none', async () => {
		const { send, sent } = answering(200, '{"success":true,"templateId":"t9"}');
		const calls = permissionCalls(send);
		const created = await calls.create('project', { name: 'Site', description: '', icon: 'HardHat', permissions: ['a', 'b'] }, 'org1', 'prj1');
		expect(created).toEqual({ ok: true, data: { templateId: 't9' } });
		await calls.assignProjectUser('m1', null);
		expect(sent.map((s) => [s.path, s.init?.method, JSON.parse(String(s.init?.body))])).toEqual([
			[
				'/api/permissions/template/project',
				'POST',
				{
					name: 'Site',
					description: '',
					icon: 'HardHat',
					organisationId: 'org1',
					projectId: 'prj1',
					scope: 'project',
					permissions: [
						{ id: 'a', value: true },
						{ id: 'b', value: true }
					]
				}
			],
			['/api/permissions/project/user-template', 'PUT', { userId: 'm1', templateId: null }]
		]);
	});
});
