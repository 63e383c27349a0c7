/** The page data of the two configuration pages, as the pages' `+page.ts` loads it. */
import { configApi, type ConfigItem } from './api';
import type { ConfigLists } from './board.svelte';

export interface OrganisationConfigData {
	own: ConfigLists;
	failed: boolean;
}

export interface ProjectConfigData extends OrganisationConfigData {
	organisation: ConfigLists;
}

const empty = (): ConfigLists => ({ type: [], status: [], discipline: [] });

const lists = (type: ConfigItem[], status: ConfigItem[], discipline: ConfigItem[]): ConfigLists => ({ type, status, discipline });

export async function loadOrganisationConfig(organisationId: string): Promise<OrganisationConfigData> {
	try {
		const result = await configApi.organisationPage(organisationId);
		if (result.ok) {
			const d = result.data;
			return { own: lists(d.documentTypes, d.documentStatuses, d.documentDisciplines), failed: false };
		}
		console.error('[document templates] API request failed:', result.status, result.error);
	} catch (error) {
		console.error('[document templates]', error);
	}
	return { own: empty(), failed: true };
}

export async function loadProjectConfig(organisationId: string, projectId: string): Promise<ProjectConfigData> {
	try {
		const result = await configApi.projectPage(organisationId, projectId);
		if (result.ok) {
			const d = result.data;
			return {
				own: lists(d.documentTypes, d.documentStatuses, d.documentDisciplines),
				organisation: lists(d.orgDocumentTypes, d.orgDocumentStatuses, d.orgDocumentDisciplines),
				failed: false
			};
		}
		console.error('[project document templates] API request failed:', result.status, result.error);
	} catch (error) {
		console.error('[project document templates]', error);
	}
	return { own: empty(), organisation: empty(), failed: true };
}
