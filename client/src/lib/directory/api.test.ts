import { describe, expect, it, vi } from 'vitest';
import { directoryCalls } from './api';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: '' }));

const answer = (status: number, body: unknown) => async () =>
	new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
const person = { email: 'a@x.io', firstName: 'A', lastName: '', jobTitle: '' };

describe('invite calls', () => {
	it('take "already there" (info) as an answer to show, and keep real failures as failures', async () => {
		const info = directoryCalls(answer(200, { success: false, info: true, message: 'Ann is already in this project' }));
		expect(await info.createAndAdd('p1', { ...person, organisationId: 'o1', projectPermissionTemplateId: 't1' })).toEqual({
			ok: true,
			data: { info: true, message: 'Ann is already in this project' }
		});

		const refused = directoryCalls(answer(200, { success: false, message: 'Seat limit reached' }));
		expect(await refused.addOrCreate('o1', { ...person, permissionTemplateId: null })).toMatchObject({ ok: false, error: 'Seat limit reached' });

		const forbidden = directoryCalls(answer(403, { success: false, info: true, error: 'Forbidden' }));
		expect(await forbidden.addOrCreate('o1', { ...person, permissionTemplateId: null })).toMatchObject({ ok: false, status: 403 });
	});
});
