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

/** Returns false when a switch is already running or the service refused. */
export async function setActiveOrganisation(target: UserOrganisation, known: UserOrganisation[]): Promise<boolean> {
	if (switching) return false;
	switching = true;
	try {
		const result = await shellApi.setActiveOrganisation(target.organisationId);
		if (!result.ok) {
			toast.error(result.error);
			return false;
		}
		const answer = result.data;
		toast.loading(answer.message || 'Setting active organisation...');
		const organisationId = answer.organisationId || target.organisationId;
		const name = known.find((entry) => entry.organisationId === organisationId)?.organisation.name ?? answer.organisationName;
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
