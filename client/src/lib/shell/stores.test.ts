// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { shellApi } from './api';
import { ProjectsStore } from './stores.svelte';
import { fullName, initials } from './people';
import type { HeaderProject } from './types';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: '' }));

const FAILED = { ok: false as const, status: 500, error: 'Failed to load projects', fieldErrors: {} };

const project = (projectId: string, organisationId: string, extra: Partial<HeaderProject> = {}): HeaderProject => ({
	projectId,
	organisationId,
	organisationName: organisationId.toUpperCase(),
	name: `Project ${projectId}`,
	logo: null,
	...extra
});

function filled(): ProjectsStore {
	const store = new ProjectsStore();
	store.fill(
		[
			{ id: 'a', name: 'A' },
			{ id: 'b', name: 'B' },
			{ id: 'a', name: 'A again' }
		],
		[project('p1', 'a'), project('p2', 'b'), project('p3', 'a')]
	);
	return store;
}

describe('projects store', () => {
	it('fills each organisation once with the projects it hosts', () => {
		const store = filled();
		expect(store.organisations.map((o) => [o.name, o.projects.map((p) => p.projectId)])).toEqual([
			['A', ['p1', 'p3']],
			['B', ['p2']]
		]);
	});

	it('updateProject merges into the flat list and inside every organisation', () => {
		const store = filled();
		store.updateProject('p3', { name: 'Renamed', logo: '/api/projects/image/x?t=1' });
		expect(store.projects.find((p) => p.projectId === 'p3')).toMatchObject({ name: 'Renamed', organisationId: 'a' });
		expect(store.organisations[0]!.projects[1]).toMatchObject({ name: 'Renamed', logo: '/api/projects/image/x?t=1' });
		expect(store.organisations[0]!.projects[0]!.name).toBe('Project p1');
	});

	it('updateOrganisation merges into that organisation only', () => {
		const store = filled();
		store.updateOrganisation('b', { name: 'Bee' });
		expect(store.organisations.map((o) => o.name)).toEqual(['A', 'Bee']);
	});

	it('refreshProjects rebuilds from the header data and fails on a non-2xx answer', async () => {
		const store = filled();
		const headerData = vi.spyOn(shellApi, 'headerData');
		headerData.mockResolvedValueOnce({ ok: true, data: { organisations: [{ id: 'c', name: 'C' }], projects: [project('p9', 'c')] } });
		await store.refreshProjects();
		expect(store.organisations).toEqual([{ id: 'c', name: 'C', logo: undefined, projects: [project('p9', 'c')] }]);

		const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		headerData.mockResolvedValueOnce(FAILED);
		await expect(store.refreshProjects()).rejects.toThrow('Failed to refresh projects data');
		expect(logged).toHaveBeenCalledWith('Error refreshing projects:', expect.any(Error));
		expect(store.projects).toEqual([project('p9', 'c')]);
	});

	it('refreshLogos replaces logos only where the answer has one, and only logs a failure', async () => {
		const store = filled();
		store.updateProject('p1', { logo: 'old-p1' });
		const headerData = vi.spyOn(shellApi, 'headerData');
		headerData.mockResolvedValueOnce({
			ok: true,
			data: {
				organisations: [{ id: 'a', name: 'ignored', logo: 'new-a' }],
				projects: [project('p1', 'a', { logo: null, name: 'ignored' }), project('p2', 'b', { logo: 'new-p2' })]
			}
		});
		await store.refreshLogos();
		expect(store.organisations[0]).toMatchObject({ name: 'A', logo: 'new-a' });
		expect(store.organisations[0]!.projects[0]).toMatchObject({ name: 'Project p1', logo: 'old-p1' });
		expect(store.projects.find((p) => p.projectId === 'p2')!.logo).toBe('new-p2');

		const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		headerData.mockResolvedValueOnce(FAILED);
		await expect(store.refreshLogos()).resolves.toBeUndefined();
		expect(logged).toHaveBeenCalledWith('Error refreshing logos:', expect.objectContaining({ message: 'Failed to refresh logos data' }));
	});

	it('groups header projects by organisation and keeps freshly uploaded logos', () => {
		const store = filled();
		store.updateProject('p1', { logo: '/api/projects/image/new?t=99' });
		store.updateOrganisation('a', { logo: '/api/organisations/image/new?t=99' });
		store.groupHeaderProjects(
			[project('p1', 'a', { logo: 'stale' }), project('p2', 'b', { logo: 'header-p2' })],
			[
				{ id: 'a', name: 'A', logo: 'stale-a' },
				{ id: 'b', name: 'B', logo: 'header-b' }
			]
		);
		expect(store.organisations.map((o) => [o.name, o.logo, o.projects.map((p) => p.logo)])).toEqual([
			['A', '/api/organisations/image/new?t=99', ['/api/projects/image/new?t=99']],
			['B', 'header-b', ['header-p2']]
		]);
	});
});

describe('names in the user menu', () => {
	it.each([
		[{ firstName: 'Ada', lastName: 'Lovelace' }, 'Ada Lovelace', 'AL'],
		[{ firstName: 'ada', lastName: null }, 'ada', 'A'],
		[{ lastName: 'lovelace' }, 'lovelace', 'L'],
		[{}, 'Guest', 'QX']
	])('%j → %s / %s', (person, name, letters) => {
		expect(fullName(person)).toBe(name);
		expect(initials(person)).toBe(letters);
	});
});
