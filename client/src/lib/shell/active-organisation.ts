/** Switching the active organisation: one switch at a time, then a full load of the dashboard. */
import { toast } from 'svelte-sonner';
import { shellApi, type UserOrganisation } from './api';
import { userStore } from './stores.svelte';

export const pageReload = {
	load(url: string): void {
		window.location.assign(url);
	}
};

let switching = false;

export function isSwitching(): boolean {
	return switching;
}

/** Returns false when a switch is already running or the service refused. */
export async function setActiveOrganisation(target: UserOrganisation, known: UserOrganisation[]): Promise<boolean> {
	if (switching) return false;
	switching = true;
	try {
		const { ok, body } = await shellApi.setActiveOrganisation(target.organisationId);
		if (!ok) {
			toast.error(typeof body.error === 'string' && body.error ? body.error : 'Failed to set active organisation');
			return false;
		}
		toast.loading(typeof body.message === 'string' && body.message ? body.message : 'Setting active organisation...');
		const organisationId = typeof body.organisationId === 'string' ? body.organisationId : target.organisationId;
		const name =
			known.find((entry) => entry.organisationId === organisationId)?.organisation.name ??
			(typeof body.organisationName === 'string' ? body.organisationName : undefined);
		userStore.updateUser({ organisationId, orgName: name });
		pageReload.load('/dashboard/');
		return true;
	} catch {
		toast.error('Failed to set active organisation');
		return false;
	} finally {
		switching = false;
	}
}
