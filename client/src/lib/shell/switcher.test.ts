import { describe, expect, it } from 'vitest';
import { canAddProject, switcherLabel } from './switcher';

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
