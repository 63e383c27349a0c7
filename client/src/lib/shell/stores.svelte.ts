/**
 * The shell's shared state: the signed-in user and the organisations and projects the switcher
 * lists. Both live for the page's life and are rebuilt from the layout data on every full load.
 */
import { shellApi } from './api';
import type { HeaderOrganisation, HeaderProject, ShellUser } from './types';

class UserStore {
	current = $state<ShellUser | null>(null);

	set(user: ShellUser | null): void {
		this.current = user;
	}

	updateUser(changes: Partial<ShellUser>): void {
		if (this.current) this.current = { ...this.current, ...changes };
	}
}

export interface StoreOrganisation {
	id: string;
	name: string;
	logo?: string | null;
	projects: HeaderProject[];
	[key: string]: unknown;
}

const CACHE_MARKER = '?t=';

function keepBusted(stored: string | null | undefined, incoming: string | null | undefined): string | null | undefined {
	return stored && stored.includes(CACHE_MARKER) ? stored : incoming;
}

export class ProjectsStore {
	projects = $state<HeaderProject[]>([]);
	organisations = $state<StoreOrganisation[]>([]);

	/** Each organisation once, in first-seen order, holding the projects it hosts. */
	fill(organisations: HeaderOrganisation[], projects: HeaderProject[]): void {
		const seen = new Set<string>();
		const unique = organisations.filter((organisation) => {
			if (seen.has(organisation.id)) return false;
			seen.add(organisation.id);
			return true;
		});
		this.projects = projects;
		this.organisations = unique.map((organisation) => ({
			id: organisation.id,
			name: organisation.name,
			logo: organisation.logo,
			projects: projects.filter((project) => project.organisationId === organisation.id)
		}));
	}

	/**
	 * The switcher's view: projects grouped under their organisation's name. A logo that was just
	 * uploaded (its address carries the cache marker) wins over the header's older one.
	 */
	groupHeaderProjects(projects: HeaderProject[], headerOrganisations: HeaderOrganisation[] = []): void {
		const storedProjects = new Map(this.projects.map((project) => [project.projectId, project]));
		const storedOrganisations = new Map(this.organisations.map((organisation) => [organisation.id, organisation]));
		const headerLogos = new Map(headerOrganisations.map((organisation) => [organisation.id, organisation.logo]));
		const merged = projects.map((project) => ({
			...project,
			logo: keepBusted(storedProjects.get(project.projectId)?.logo, project.logo)
		}));
		const groups = new Map<string, StoreOrganisation>();
		for (const project of merged) {
			let group = groups.get(project.organisationId);
			if (!group) {
				group = {
					id: project.organisationId,
					name: project.organisationName,
					logo: keepBusted(storedOrganisations.get(project.organisationId)?.logo, headerLogos.get(project.organisationId)),
					projects: []
				};
				groups.set(project.organisationId, group);
			}
			group.projects.push(project);
		}
		this.projects = merged;
		this.organisations = [...groups.values()];
	}

	updateProject(projectId: string, changes: Partial<HeaderProject>): void {
		const apply = (project: HeaderProject) => (project.projectId === projectId ? { ...project, ...changes } : project);
		this.projects = this.projects.map(apply);
		this.organisations = this.organisations.map((organisation) => ({
			...organisation,
			projects: organisation.projects.map(apply)
		}));
	}

	updateOrganisation(id: string, changes: Partial<StoreOrganisation>): void {
		this.organisations = this.organisations.map((organisation) => (organisation.id === id ? { ...organisation, ...changes } : organisation));
	}

	async refreshProjects(): Promise<void> {
		try {
			const answer = await shellApi.headerData();
			if (!answer.ok) throw new Error('Failed to refresh projects data');
			const { organisations, projects } = answer.data;
			if (organisations && projects) this.fill(organisations, projects);
		} catch (error) {
			console.error('Error refreshing projects:', error);
			throw error;
		}
	}

	async refreshLogos(): Promise<void> {
		try {
			const answer = await shellApi.headerData();
			if (!answer.ok) throw new Error('Failed to refresh logos data');
			const organisationLogos = new Map((answer.data.organisations ?? []).map((o) => [o.id, o.logo]));
			const projectLogos = new Map((answer.data.projects ?? []).map((p) => [p.projectId, p.logo]));
			const logoOf = <T extends { logo?: string | null }>(item: T, fresh: string | null | undefined): T => ({
				...item,
				logo: fresh || item.logo
			});
			this.projects = this.projects.map((project) => logoOf(project, projectLogos.get(project.projectId)));
			this.organisations = this.organisations.map((organisation) => ({
				...logoOf(organisation, organisationLogos.get(organisation.id)),
				projects: organisation.projects.map((project) => logoOf(project, projectLogos.get(project.projectId)))
			}));
		} catch (error) {
			console.error('Error refreshing logos:', error);
		}
	}
}

export const userStore = new UserStore();
export const projectsStore = new ProjectsStore();
