/** The page-data loads of the two permission pages; a failure is logged and leaves the page empty. */
import { permissionsApi, type OrganisationPermissionsPage, type ProjectPermissionsPage } from './api';

async function settle<T>(
	tag: string,
	request: () => Promise<{ ok: true; data: T } | { ok: false; status: number; error: string }>
): Promise<T | null> {
	try {
		const result = await request();
		if (result.ok) return result.data;
		console.error(`[${tag}] API request failed:`, result.status, result.error);
	} catch (error) {
		console.error(`[${tag}]`, error);
	}
	return null;
}

export function loadOrganisationPermissions(organisationId: string): Promise<OrganisationPermissionsPage | null> {
	return settle('organisation permissions', () => permissionsApi.organisationPage(organisationId));
}

export function loadProjectPermissions(organisationId: string, projectId: string): Promise<ProjectPermissionsPage | null> {
	return settle('project permissions', () => permissionsApi.projectPage(organisationId, projectId));
}
