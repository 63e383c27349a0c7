import { describe, expect, it, vi } from 'vitest';
import type { ApiResult } from '$lib/api/core';
import { acceptInvitation, loadInvitation } from './invitation';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: '' }));
const navigation = vi.hoisted(() => ({ goToRedirect: vi.fn() }));
vi.mock('$lib/auth/flows', async (importOriginal) => ({ ...(await importOriginal<object>()), goToRedirect: navigation.goToRedirect }));
vi.mock('$lib/auth/api', () => ({ sendTimeZone: vi.fn(async () => undefined) }));

const ok = <T>(data: T): ApiResult<T> => ({ ok: true, data });

describe('sign-up by invitation', () => {
	it('reads the invitation, and a missing or expired one as such', async () => {
		const invitation = { email: 'nia@x.io', firstName: 'Nia', lastName: null, organisationName: 'Acme' };
		expect(await loadInvitation('t1', { invitation: vi.fn(async () => ok(invitation)) })).toEqual({ kind: 'found', invitation });
		const gone = vi.fn(async () => ({ ok: false as const, status: 404, error: 'Not found', fieldErrors: {} }));
		expect(await loadInvitation('t2', { invitation: gone })).toEqual({ kind: 'missing', error: 'Invitation not found or expired' });
	});

	it('checks the password, sends the token with the names, and goes on as after a sign-in', async () => {
		const accept = vi.fn(async () => ok({ redirectTo: '/org1/p1/dashboard' }));
		expect(await acceptInvitation('tok', { firstName: 'Nia', lastName: '', password: 'weak' }, '/dashboard', { acceptInvitation: accept })).toEqual({
			password: 'Password must be at least 8 characters'
		});
		expect(accept).not.toHaveBeenCalled();

		expect(
			await acceptInvitation('tok', { firstName: ' Nia ', lastName: 'Ng', password: 'Sturdy-Beam7' }, '/dashboard', { acceptInvitation: accept })
		).toEqual({});
		expect(accept).toHaveBeenCalledWith({ token: 'tok', firstName: 'Nia', lastName: 'Ng', password: 'Sturdy-Beam7' });
		expect(navigation.goToRedirect).toHaveBeenCalledWith('/org1/p1/dashboard');
	});

	it('shows the service refusal under the password and stays', async () => {
		navigation.goToRedirect.mockClear();
		const accept = vi.fn(async () => ({ ok: false as const, status: 410, error: 'Invitation not found or expired', fieldErrors: {} }));
		expect(
			await acceptInvitation('tok', { firstName: '', lastName: '', password: 'Sturdy-Beam7' }, '/dashboard', { acceptInvitation: accept })
		).toEqual({
			password: 'Invitation not found or expired'
		});
		expect(navigation.goToRedirect).not.toHaveBeenCalled();
	});
});
