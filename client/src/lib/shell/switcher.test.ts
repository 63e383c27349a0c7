import { describe, expect, it } from 'vitest';
import { canAddProject, extraResults, needsServiceSearch, switcherLabel } from './switcher';

const base = { pathname: '/dashboard', onOrganisationRoute: false, organisations: [], activeOrganisation: null };
const acme = { id: 'o1', name: 'Acme' };

describe('project switcher', () => {
	it.each([
		['the project name first', { ...base, projectName: 'Tower', organisationName: 'Acme', onOrganisationRoute: true }, 'Tower'],
		['the organisation on its routes', { ...base, pathname: '/o1/dashboard', organisationName: 'Acme', onOrganisationRoute: true }, 'Acme'],
		['"Get Started" on a first dashboard', base, 'Get Started'],
		['a prompt once there are organisations', { ...base, organisations: [acme] }, 'Select Org or Project'],
		['a prompt with only an active organisation', { ...base, activeOrganisation: acme }, 'Select Org or Project'],
		['a prompt elsewhere without organisations', { ...base, pathname: '/add-org' }, 'Select Org or Project']
	])('shows %s', (_name, input, label) => {
		expect(switcherLabel(input)).toBe(label);
	});

	it.each([
		[null, false],
		[{ ...acme, accountType: 'guest', canCreateProjects: true }, false],
		[{ ...acme, accountType: 'host', canCreateProjects: false }, false],
		[{ ...acme, accountType: 'host', canCreateProjects: true }, true],
		[{ ...acme, accountType: 'host' }, true]
	])('offers "Add project" for %j: %s', (active, offered) => {
		expect(canAddProject(active)).toBe(offered);
	});
});

describe('switcher search beyond the header lists', () => {
	const project = (id: string) => ({ projectId: id, organisationId: 'o1', organisationName: 'Acme', name: `Project ${id}` });
	const complete = { organisations: [acme], projects: [project('p1')], organisationsTotal: 1, projectsTotal: 1 };

	it.each([
		['a complete header', complete, 'tower', false],
		['more projects than listed', { ...complete, projectsTotal: 150 }, 'tower', true],
		['more organisations than listed', { ...complete, organisationsTotal: 60 }, 'tower', true],
		['a one-letter search', { ...complete, projectsTotal: 150 }, ' t ', false],
		['an older answer without totals', { organisations: [acme], projects: [] }, 'tower', false]
	])('asks the service for %s: %s', (_name, header, text, expected) => {
		expect(needsServiceSearch(header, text)).toBe(expected);
	});

	it('keeps only what the header does not already show', () => {
		const found = { organisations: [acme, { id: 'o2', name: 'Beta' }], projects: [project('p1'), project('p9')] };
		expect(extraResults(complete, found)).toEqual({ organisations: [{ id: 'o2', name: 'Beta' }], projects: [project('p9')] });
	});
});
