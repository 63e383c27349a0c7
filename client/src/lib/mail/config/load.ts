/** The page data of the mail configuration pages, as their `+page.ts` loads it. */
import { mailConfigApi, type OrganisationSummary, type Signature, type TextTemplate } from './api';
import type { OrganisationLists, OwnLists } from './board.svelte';

export interface OrganisationMailData {
	own: OwnLists;
	summary: OrganisationSummary | null;
	failed: boolean;
}

export interface ProjectMailData extends OrganisationMailData {
	organisationLists: OrganisationLists;
}

export interface PersonalMailData {
	signatures: Signature[];
	templates: TextTemplate[];
	failed: boolean;
}

const emptyOwn = (): OwnLists => ({ type: [], status: [], response: [], template: [] });

export async function loadOrganisationMail(organisationId: string): Promise<OrganisationMailData> {
	try {
		const result = await mailConfigApi.organisationPage(organisationId);
		if (result.ok) {
			const d = result.data;
			return {
				own: { type: d.mailTypes, status: d.mailStatuses, response: d.mailResponses, template: d.mailTextTemplates },
				summary: d.organisation,
				failed: false
			};
		}
		console.error('[mail templates] page data failed:', result.status, result.error);
	} catch (error) {
		console.error('[mail templates]', error);
	}
	return { own: emptyOwn(), summary: null, failed: true };
}

export async function loadProjectMail(organisationId: string, projectId: string): Promise<ProjectMailData> {
	try {
		const result = await mailConfigApi.projectPage(organisationId, projectId);
		if (result.ok) {
			const d = result.data;
			return {
				own: { type: d.mailTypes, status: d.mailStatuses, response: d.mailResponses, template: d.mailTextTemplates },
				organisationLists: { type: d.orgMailTypes, status: d.orgMailStatuses, response: d.orgMailResponses },
				summary: d.organisation,
				failed: false
			};
		}
		console.error('[project mail templates] page data failed:', result.status, result.error);
	} catch (error) {
		console.error('[project mail templates]', error);
	}
	return { own: emptyOwn(), organisationLists: { type: [], status: [], response: [] }, summary: null, failed: true };
}

/** The personal page: its text templates from the page data, the signatures from their own list. */
export async function loadPersonalMail(): Promise<PersonalMailData> {
	try {
		const [page, signatures] = await Promise.all([mailConfigApi.personalPage(), mailConfigApi.signatures()]);
		if (page.ok && signatures.ok) return { templates: page.data.mailTextTemplates, signatures: signatures.data, failed: false };
		if (!page.ok) console.error('[mail settings] page data failed:', page.status, page.error);
		if (!signatures.ok) console.error('[mail settings] signatures failed:', signatures.status, signatures.error);
		return {
			templates: page.ok ? page.data.mailTextTemplates : [],
			signatures: signatures.ok ? signatures.data : page.ok ? (page.data.signatures ?? []) : [],
			failed: true
		};
	} catch (error) {
		console.error('[mail settings]', error);
	}
	return { templates: [], signatures: [], failed: true };
}
