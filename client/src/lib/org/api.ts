/** Typed calls for organisations, join applications, projects and onboarding. */
import { serviceFetch } from '$lib/platform';

export interface OrganisationSearchResult {
	id: string;
	name: string;
	description?: string | null;
	businessNumber?: string | null;
	address?: { city?: string | null; state?: string | null; country?: string | null } | null;
	userIsMember?: boolean;
}

export interface JoinApplication {
	id: string;
	organisationName: string;
	status: string;
	message?: string | null;
	adminResponse?: string | null;
	dateCreated?: string | null;
	dateReviewed?: string | null;
}

export interface OfficeAddress {
	name?: string;
	streetAddress1?: string;
	streetAddress2?: string;
	city?: string;
	state?: string;
	postalCode?: string;
	country?: string;
}

/** A service answer read once: status, parsed JSON body (null when not JSON) and raw text. */
export interface Answer<T = Record<string, unknown>> {
	ok: boolean;
	status: number;
	body: (T & Record<string, unknown>) | null;
	text: string;
}

async function answer<T>(response: Response): Promise<Answer<T>> {
	const text = await response.text().catch(() => '');
	let body: Answer<T>['body'] = null;
	try {
		const parsed: unknown = text ? JSON.parse(text) : null;
		if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) body = parsed as Answer<T>['body'];
	} catch {
		body = null;
	}
	return { ok: response.ok, status: response.status, body, text };
}

function send<T = Record<string, unknown>>(path: string, method: string, payload?: unknown): Promise<Answer<T>> {
	return serviceFetch(path, { method, body: payload === undefined ? undefined : JSON.stringify(payload) }).then((r) => answer<T>(r));
}

function get<T = Record<string, unknown>>(path: string): Promise<Answer<T>> {
	return serviceFetch(path, { headers: { Accept: 'application/json' } }).then((r) => answer<T>(r));
}

const enc = encodeURIComponent;

export type ImageKind = 'logo' | 'photo';

export const orgApi = {
	search(query: Record<string, string | undefined>): Promise<Answer<{ success?: boolean; organisations?: OrganisationSearchResult[] }>> {
		const params = new URLSearchParams();
		for (const [key, value] of Object.entries(query)) if (value !== undefined) params.set(key, value);
		return get(`/api/organisations/search?${params}`);
	},

	create(body: {
		name: string;
		description: string;
		businessNumber: string;
		accountType: 'host' | 'guest';
		discipline?: string;
		mailPrefix?: string;
	}): Promise<Answer<{ success?: boolean; data?: { id?: string } }>> {
		return send('/api/organisations', 'POST', body);
	},

	patch(organisationId: string, fields: { discipline?: string; mailPrefix?: string }): Promise<Answer> {
		return send(`/api/organisations/${enc(organisationId)}`, 'PATCH', fields);
	},

	saveOfficeAddress(organisationId: string, address: OfficeAddress): Promise<Answer<{ form?: { errors?: Record<string, string[]> } }>> {
		return send(`/api/organisations/${enc(organisationId)}/settings/address`, 'POST', address);
	},

	toolDefaults(organisationId: string): Promise<Answer> {
		return send('/api/tool-defaults', 'POST', { organisationId });
	},

	/** The organisation settings load; the address search reads its geocoding settings from it. */
	settings(organisationId: string): Promise<Answer<{ mapboxAccessToken?: string | null; mapboxApiUrl?: string | null }>> {
		return get(`/api/organisation/${enc(organisationId)}/settings`);
	},

	async uploadImage(organisationId: string, kind: ImageKind, file: File, withType = true): Promise<Answer<{ imageUrl?: string }>> {
		const form = new FormData();
		form.append('file', file);
		const type = withType || kind === 'photo' ? `&type=${kind}` : '';
		const response = await serviceFetch(`/api/organisations/image?organisationId=${enc(organisationId)}${type}`, { method: 'POST', body: form });
		return answer(response);
	},

	deleteImage(organisationId: string, kind: ImageKind): Promise<Answer> {
		return send(`/api/organisations/image?organisationId=${enc(organisationId)}&type=${kind}`, 'DELETE');
	},

	join(organisationId: string, message: string): Promise<Answer<{ success?: boolean }>> {
		const trimmed = message.trim();
		return send('/api/organisations/join', 'POST', trimmed ? { organisationId, message: trimmed } : { organisationId });
	},

	applications(): Promise<Answer<{ applications?: JoinApplication[] }>> {
		return get('/api/user/applications');
	},

	revokeApplication(applicationId: string): Promise<Answer<{ success?: boolean }>> {
		return send('/api/user/applications/revoke', 'POST', { applicationId });
	}
};

export const projectApi = {
	addProjectData(): Promise<Answer<{ success?: boolean; organisationId?: string | null }>> {
		return get('/api/add-project/data');
	},

	create(name: string, organisationId: string): Promise<Answer<{ projectId?: string; organisationId?: string }>> {
		return send('/api/add-project', 'POST', { name: name.trim(), organisationId });
	},

	patchSettings(organisationId: string, projectId: string, fields: Record<string, string>): Promise<Answer> {
		return send(`/api/${enc(organisationId)}/${enc(projectId)}/settings`, 'PATCH', fields);
	},

	activateTemplates(projectId: string, organisationId: string): Promise<Answer> {
		return send(`/api/projects/${enc(projectId)}/activate-templates`, 'POST', { organisationId });
	}
};

export interface OnboardingUser {
	firstName?: string | null;
	lastName?: string | null;
	jobTitle?: string | null;
	phoneNumber?: string | null;
	avatarUrl?: string | null;
	organisationId?: string | null;
}

export const onboardingApi = {
	layout(): Promise<Answer<{ success?: boolean; redirectTo?: string | null; user?: OnboardingUser; organisationName?: string | null }>> {
		return get('/api/onboarding/layout');
	},

	saveProfile(fields: { firstName: string; lastName: string; jobTitle?: string; phoneNumber?: string; complete: boolean }): Promise<Answer> {
		return send('/api/onboarding/profile', 'POST', fields);
	},

	async uploadAvatar(file: File): Promise<Answer<{ avatarUrl?: string }>> {
		const form = new FormData();
		form.append('file', file);
		return answer(await serviceFetch('/api/settings/account/profile/avatar', { method: 'POST', body: form }));
	},

	deleteAvatar(): Promise<Answer> {
		return send('/api/settings/account/profile/avatar', 'DELETE');
	}
};

/** The service's own text for a failure, else the fixed one. */
export function errorOf(result: Answer, fallback: string): string {
	const body = result.body;
	if (body && typeof body.error === 'string' && body.error) return body.error;
	return fallback;
}
