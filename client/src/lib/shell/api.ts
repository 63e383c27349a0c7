/** The shell's own service calls. */
import { serviceFetch } from '$lib/platform';
import type { HeaderOrganisation, HeaderProject } from './types';

export interface UserOrganisation {
	organisationId: string;
	organisation: { id?: string; name: string; avatarUrl?: string | null; logoUrl?: string | null };
}

async function readJson(response: Response): Promise<Record<string, unknown>> {
	try {
		const body: unknown = await response.json();
		return body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
	} catch {
		return {};
	}
}

export const shellApi = {
	async headerData(): Promise<{ ok: boolean; organisations?: HeaderOrganisation[]; projects?: HeaderProject[] }> {
		const response = await serviceFetch('/api/projects/info/header-data');
		if (!response.ok) return { ok: false };
		const body = await readJson(response);
		return {
			ok: true,
			organisations: Array.isArray(body.organisations) ? (body.organisations as HeaderOrganisation[]) : undefined,
			projects: Array.isArray(body.projects) ? (body.projects as HeaderProject[]) : undefined
		};
	},

	async userOrganisations(): Promise<UserOrganisation[]> {
		const response = await serviceFetch('/api/organisations/user');
		if (!response.ok) throw new Error(`Loading organisations failed with status ${response.status}`);
		const body: unknown = await response.json();
		const list = Array.isArray(body)
			? body
			: body && typeof body === 'object' && Array.isArray((body as { organisations?: unknown }).organisations)
				? (body as { organisations: unknown[] }).organisations
				: [];
		return (list as UserOrganisation[]).map((entry) => ({
			...entry,
			organisation: {
				...entry.organisation,
				avatarUrl: entry.organisation?.avatarUrl ?? entry.organisation?.logoUrl ?? null
			}
		}));
	},

	async setActiveOrganisation(organisationId: string): Promise<{ ok: boolean; body: Record<string, unknown> }> {
		const response = await serviceFetch('/api/settings/profile/organisation/set-active', {
			method: 'POST',
			body: JSON.stringify({ organisationId })
		});
		return { ok: response.ok, body: await readJson(response) };
	},

	async sendHelpRequest(
		path: '/api/support' | '/api/feedback' | '/api/referandearn',
		fields: { email: string; subject: string; message: string }
	): Promise<{ ok: boolean; body: Record<string, unknown> }> {
		const response = await serviceFetch(path, { method: 'POST', body: JSON.stringify(fields) });
		return { ok: response.ok, body: await readJson(response) };
	}
};
