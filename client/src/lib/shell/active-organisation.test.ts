import { afterEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'svelte-sonner';
import { pageReload, setActiveOrganisation } from './active-organisation';
import { shellApi, type UserOrganisation } from './api';
import { userStore } from './stores.svelte';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: '' }));

const list: UserOrganisation[] = [
	{ organisationId: 'a', organisation: { name: 'Alpha' } },
	{ organisationId: 'b', organisation: { name: 'Beta' } }
];

afterEach(() => userStore.set(null));

describe('switching the active organisation', () => {
	it('updates the user and loads the dashboard in full; a second switch meanwhile is ignored', async () => {
		userStore.set({ id: 'u', organisationId: 'a', orgName: 'Alpha' });
		let answer!: (value: Awaited<ReturnType<typeof shellApi.setActiveOrganisation>>) => void;
		const call = vi.spyOn(shellApi, 'setActiveOrganisation').mockReturnValue(new Promise((resolve) => (answer = resolve)));
		const load = vi.spyOn(pageReload, 'load').mockImplementation(() => undefined);
		const loading = vi.spyOn(toast, 'loading');

		const first = setActiveOrganisation(list[1]!, list);
		expect(await setActiveOrganisation(list[0]!, list)).toBe(false);
		answer({ ok: true, data: { organisationId: 'b' } });
		expect(await first).toBe(true);

		expect(call).toHaveBeenCalledTimes(1);
		expect(loading).toHaveBeenCalledWith('Setting active organisation...');
		expect(userStore.current).toMatchObject({ organisationId: 'b', orgName: 'Beta' });
		expect(load).toHaveBeenCalledWith('/dashboard/');
	});

	it('shows the service error, else the fixed text, and stays in place', async () => {
		userStore.set({ id: 'u', organisationId: 'a' });
		const load = vi.spyOn(pageReload, 'load').mockImplementation(() => undefined);
		const error = vi.spyOn(toast, 'error');
		vi.spyOn(shellApi, 'setActiveOrganisation')
			.mockResolvedValueOnce({ ok: false, status: 404, error: 'Organisation not found', fieldErrors: {} })
			.mockRejectedValueOnce(new TypeError('Failed to fetch'));
		await setActiveOrganisation(list[1]!, list);
		await setActiveOrganisation(list[1]!, list);
		expect(error.mock.calls).toEqual([['Organisation not found'], ['Failed to set active organisation']]);
		expect(load).not.toHaveBeenCalled();
		expect(userStore.current?.organisationId).toBe('a');
	});
});
