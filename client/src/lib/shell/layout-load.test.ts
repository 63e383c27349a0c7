// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { LayoutDenied, LayoutRedirect, loadOrganisationLayout, loadProjectLayout, loadRootLayout } from './layout-load';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: 'https://service.example.test' }));

function json(body: unknown, status = 200): Response {
	return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

const header = { organisations: [{ id: 'o1', name: 'Acme' }], projects: [], userActiveOrganisation: null };

describe('root layout load', () => {
	it.each([
		['/o1/p1/mail', '?folder=drafts&q=a b', '/auth?returnTo=%2Fo1%2Fp1%2Fmail%3Ffolder%3Ddrafts%26q%3Da%2520b'],
		['/dashboard', '', '/auth?returnTo=%2Fdashboard']
	])('sends an expired session on %s%s to sign-in with the encoded path and query', async (path, search, location) => {
		const url = new URL(`https://app.test${path}${search}`);
		const result = await loadRootLayout(url, {}, async () => json({ error: 'Not signed in' }, 401));
		expect(result).toEqual(new LayoutRedirect(302, location));
	});

	it.each(['/auth', '/auth/verify-email', '/public/x', '/add-org', '/onboarding'])('leaves %s alone on 401', async (path) => {
		const routerData = { fromRouter: true };
		expect(await loadRootLayout(new URL(`https://app.test${path}`), routerData, async () => json({}, 401))).toBe(routerData);
	});

	it('takes id, user and header from a usable answer and asks for JSON', async () => {
		const fetchImpl = vi.fn(async () => json({ success: true, id: 'u1', user: { id: 'u1' }, header, extra: 1 }));
		const result = await loadRootLayout(new URL('https://app.test/dashboard'), { other: 2 }, fetchImpl);
		expect(result).toEqual({ other: 2, id: 'u1', user: { id: 'u1' }, header });
		expect(fetchImpl).toHaveBeenCalledWith('/api/layout', { headers: { Accept: 'application/json' } });
	});

	it.each([
		['a server error', async () => json({ error: 'x' }, 500)],
		['success without header', async () => json({ success: true, id: 'u1' })],
		['a network failure', async () => Promise.reject(new Error('offline'))]
	])('keeps the router data on %s', async (_name, answer) => {
		const routerData = { fromRouter: true };
		vi.spyOn(console, 'error').mockImplementation(() => undefined);
		expect(await loadRootLayout(new URL('https://app.test/dashboard'), routerData, answer)).toBe(routerData);
	});

	it('does not ask when the router already holds the header', async () => {
		const fetchImpl = vi.fn();
		const routerData = { header };
		expect(await loadRootLayout(new URL('https://app.test/dashboard'), routerData, fetchImpl)).toBe(routerData);
		expect(fetchImpl).not.toHaveBeenCalled();
	});
});

describe('organisation and project layout loads', () => {
	const PAGE = new URL('https://app.test/o1/p1/mail?folder=drafts');

	it('merges only the listed fields and keeps the signed-in user apart', async () => {
		const fetchImpl = vi.fn(async (_path: string, _init?: RequestInit) =>
			json({ success: true, organisation: { id: 'o 1', name: 'Acme' }, user: { role: 'admin' }, orgPermissions: {}, secret: 1 })
		);
		const result = await loadOrganisationLayout(PAGE, 'o 1', { isHostAccountType: true }, fetchImpl);
		expect(result).toMatchObject({
			organisation: { id: 'o 1', name: 'Acme' },
			organisationUser: { role: 'admin' },
			orgPermissions: {},
			isHostAccountType: true
		});
		expect(result).not.toHaveProperty('secret');
		expect(result).not.toHaveProperty('user');
		expect(fetchImpl.mock.calls[0]![0]).toBe('/api/organisation/o%201/layout');
	});

	it.each([403, 404] as const)('turns %s into a denial for the error page', async (status) => {
		expect(await loadProjectLayout(PAGE, 'o1', 'p1', {}, async () => json({ error: 'no' }, status))).toEqual(new LayoutDenied(status));
	});

	it('sends a session that ended meanwhile to sign-in with the way back', async () => {
		expect(await loadOrganisationLayout(PAGE, 'o1', {}, async () => json({}, 401))).toEqual(
			new LayoutRedirect(302, '/auth?returnTo=%2Fo1%2Fp1%2Fmail%3Ffolder%3Ddrafts')
		);
	});

	it('keeps the router data on other failures', async () => {
		expect(await loadProjectLayout(PAGE, 'o1', 'p1', {}, async () => json({}, 500))).toEqual({});
	});

	it('reads the project layout path and its fields', async () => {
		const fetchImpl = vi.fn(async (_path: string, _init?: RequestInit) =>
			json({ success: true, project: { name: 'Tower' }, projectPermissions: { mail: ['x'] }, isHostOrganisation: false })
		);
		expect(await loadProjectLayout(PAGE, 'o1', 'p1', {}, fetchImpl)).toEqual({
			project: { name: 'Tower' },
			projectAccess: undefined,
			isHostOrganisation: false,
			projectPermissions: { mail: ['x'] }
		});
		expect(fetchImpl.mock.calls[0]![0]).toBe('/api/project/o1/p1/layout');
	});
});
