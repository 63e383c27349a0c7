import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'svelte-sonner';
import type { ApiResult } from '$lib/api/core';
import { OnboardingWizard, onboardingStart } from './onboarding-wizard.svelte';
import { OrganisationWizard } from './organisation-wizard.svelte';
import { ProjectWizard } from './project-wizard.svelte';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: '' }));

const ok = <T>(data: T): ApiResult<T> => ({ ok: true, data });
const refused = (status: number, error: string, fieldErrors: Record<string, string> = {}) => ({
	ok: false as const,
	status,
	error,
	fieldErrors
});

/** The index of each step the step list lets the user open. */
function openSteps(wizard: { steps: readonly unknown[]; canVisit(index: number): boolean }): number[] {
	return wizard.steps.map((_, index) => index).filter((index) => wizard.canVisit(index));
}

let success: ReturnType<typeof vi.spyOn>;
let info: ReturnType<typeof vi.spyOn>;
let error: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
	success = vi.spyOn(toast, 'success');
	info = vi.spyOn(toast, 'info');
	error = vi.spyOn(toast, 'error');
});

afterEach(() => vi.restoreAllMocks());

describe('project wizard', () => {
	function projectWizard() {
		const api = {
			addProjectData: vi.fn(),
			create: vi.fn(async () => ok({ projectId: 'p1', organisationId: 'o1', message: 'Project created successfully' })),
			patchSettings: vi.fn(async () => ok({})),
			activateTemplates: vi.fn(async () => ok({ activated: [] as string[], message: 'There are no templates to activate yet.' }))
		};
		const created = vi.fn();
		return { wizard: new ProjectWizard('o1', api as never, created), api, created };
	}

	it('creates the project from a valid name only, then opens the details', async () => {
		const { wizard, api, created } = projectWizard();
		wizard.name = 'P';
		await wizard.create();
		expect(wizard.nameError).toBe('Project name must be at least 2 characters.');
		expect(api.create).not.toHaveBeenCalled();

		wizard.name = ' Pineville ';
		await wizard.create();
		expect(api.create).toHaveBeenCalledWith(' Pineville ', 'o1');
		expect(created).toHaveBeenCalledWith({ projectId: 'p1', organisationId: 'o1' });
		expect(wizard.id).toBe('details');
	});

	it('stays on the name with the service text when creating fails', async () => {
		const { wizard, api } = projectWizard();
		api.create.mockResolvedValueOnce(refused(403, 'Only host organisations can create projects') as never);
		wizard.name = 'Pineville';
		await wizard.create();
		expect([wizard.id, wizard.created]).toEqual(['name', null]);
		expect(error).toHaveBeenCalledWith('Only host organisations can create projects');
	});

	it('saves only filled details, refuses an end before the start, and skips without saving', async () => {
		const { wizard, api } = projectWizard();
		wizard.name = 'Pineville';
		await wizard.create();
		wizard.details.projectStartDate = '2026-03-01';
		wizard.details.projectEndDate = '2026-02-01';
		await wizard.next();
		expect([wizard.id, api.patchSettings.mock.calls.length]).toEqual(['details', 0]);
		expect(error).toHaveBeenCalledWith('The end date may not be before the start date.');

		wizard.details.projectEndDate = '';
		wizard.details.projectCode = ' PRJ-1 ';
		await wizard.next();
		expect(api.patchSettings).toHaveBeenCalledWith('o1', 'p1', { projectCode: 'PRJ-1', projectStartDate: '2026-03-01' });
		expect(wizard.id).toBe('tools');

		wizard.toolChoice = 'activate';
		await wizard.next(true);
		expect([wizard.id, api.activateTemplates.mock.calls.length]).toEqual(['complete', 0]);
	});

	it('says plainly that no templates were activated, and claims success only for ones that were', async () => {
		const { wizard, api } = projectWizard();
		wizard.name = 'Pineville';
		await wizard.create();
		wizard.go('tools');
		wizard.toolChoice = 'activate';
		await wizard.next();
		expect(api.activateTemplates).toHaveBeenCalledWith('p1', 'o1');
		expect(info).toHaveBeenCalledWith('There are no templates to activate yet.');
		expect(success).not.toHaveBeenCalledWith(expect.stringMatching(/activated/));

		wizard.go('tools');
		api.activateTemplates.mockResolvedValueOnce(ok({ activated: ['Mail types'], message: 'Templates activated successfully' }));
		await wizard.next();
		expect(success).toHaveBeenCalledWith('Templates activated successfully');
	});

	it('goes back no further than the details and opens only passed steps after the name', async () => {
		const { wizard } = projectWizard();
		wizard.name = 'Pineville';
		await wizard.create();
		expect(wizard.canGoBack).toBe(false);
		await wizard.next(true);
		expect(openSteps(wizard)).toEqual([1]);
		wizard.back();
		wizard.back();
		expect(wizard.id).toBe('details');
		wizard.go('complete');
		expect(openSteps(wizard)).toEqual([]);
	});
});

describe('organisation wizard', () => {
	function organisationWizard() {
		const api = {
			search: vi.fn(async () => ok({ organisations: [] as { id: string; name: string }[] })),
			create: vi.fn(async () => ok({ data: { id: 'org1' } })),
			patch: vi.fn(async () => ok({})),
			saveOfficeAddress: vi.fn(async () => ok({})),
			toolDefaults: vi.fn(async () => ok({ created: [] as string[], message: 'There are no tool defaults to create yet.' })),
			settings: vi.fn(async () => ok({ mapboxAccessToken: null })),
			uploadImage: vi.fn(),
			deleteImage: vi.fn()
		};
		const hooks = { created: vi.fn(), logoChanged: vi.fn() };
		return { wizard: new OrganisationWizard(api as never, hooks), api, hooks };
	}

	it('creates a guest on confirming and then opens any step up to the tools, but never the name again', async () => {
		const { wizard, api, hooks } = organisationWizard();
		wizard.name = 'Quay Trades';
		wizard.businessNumber = '12 345-678.9';
		await wizard.startCreate();
		expect(api.search).toHaveBeenCalledWith({ name: 'Quay Trades', includeUserOrgs: 'true', businessNumber: '123456789' });
		expect(wizard.view).toBe('confirm');
		await wizard.confirm();
		expect(api.create).toHaveBeenCalledWith({ name: 'Quay Trades', description: '', businessNumber: '123456789', accountType: 'guest' });
		expect(hooks.created).toHaveBeenCalledWith('org1');
		expect([wizard.id, wizard.createdId, wizard.name]).toEqual(['details', 'org1', '']);
		expect(wizard.canGoBack).toBe(false);
		expect(openSteps(wizard)).toEqual([2, 3]);
	});

	it('shows similar organisations first when the search finds some', async () => {
		const { wizard, api } = organisationWizard();
		api.search.mockResolvedValueOnce(ok({ organisations: [{ id: 'x', name: 'Quay Trades Pty' }] }));
		wizard.name = 'Quay Trades';
		await wizard.startCreate();
		expect(wizard.view).toBe('similar');
		wizard.backToForm();
		expect([wizard.view, wizard.similar]).toEqual(['form', []]);
	});

	it('lets a host pick its details first, creates it on leaving them and goes on to the tools', async () => {
		const { wizard, api } = organisationWizard();
		wizard.name = 'Harbour Build Co';
		wizard.accountType = 'host';
		await wizard.confirm();
		expect([wizard.id, api.create.mock.calls.length]).toEqual(['details', 0]);
		expect(openSteps(wizard)).toEqual([0]);

		wizard.back();
		expect([wizard.id, wizard.view]).toEqual(['name', 'confirm']);
		await wizard.confirm();
		wizard.mailPrefix = ' hb ';
		wizard.discipline = 'architecture';
		expect(wizard.busyLabel).toBe('Creating...');
		await wizard.next();
		expect(api.create).toHaveBeenCalledWith(
			expect.objectContaining({ accountType: 'host', discipline: 'architecture', mailPrefix: 'HB', businessNumber: '' })
		);
		expect(api.patch).not.toHaveBeenCalled();
		expect([wizard.id, wizard.createdType]).toEqual(['tools', 'host']);
		// The profile was passed by: the list still opens it.
		expect(openSteps(wizard)).toEqual([1, 2]);
	});

	it('names identical details on a conflict and stays on the confirmation', async () => {
		const { wizard, api } = organisationWizard();
		api.create.mockResolvedValueOnce(refused(409, 'Conflict') as never);
		wizard.name = 'Quay Trades';
		wizard.view = 'confirm';
		await wizard.confirm();
		expect(error).toHaveBeenCalledWith('Unable to create organisation with identical details. Please modify the name or business number.');
		expect([wizard.id, wizard.createdId]).toEqual(['name', null]);
	});

	it('keeps the office step open with the messages of its fields when the service refuses the address', async () => {
		const { wizard, api } = organisationWizard();
		wizard.name = 'Quay Trades';
		await wizard.confirm();
		wizard.go('profile');
		await wizard.next();
		expect(api.saveOfficeAddress).not.toHaveBeenCalled();
		expect(wizard.id).toBe('tools');

		wizard.go('profile');
		wizard.address.city = ' Sydney ';
		api.saveOfficeAddress.mockResolvedValueOnce(refused(400, 'Please correct the highlighted fields', { city: 'City is too long' }) as never);
		await wizard.next();
		expect(api.saveOfficeAddress).toHaveBeenCalledWith('org1', { name: 'Main Office', city: 'Sydney' });
		expect([wizard.id, wizard.addressErrors]).toEqual(['profile', { city: 'City is too long' }]);
		expect(error).toHaveBeenCalledWith('Please correct the highlighted fields');
	});

	it('says plainly when the defaults created nothing', async () => {
		const { wizard, api } = organisationWizard();
		wizard.name = 'Quay Trades';
		await wizard.confirm();
		wizard.go('tools');
		wizard.toolChoice = 'defaults';
		expect(wizard.busyLabel).toBe('Setting up...');
		await wizard.next();
		expect(api.toolDefaults).toHaveBeenCalledWith('org1');
		expect(info).toHaveBeenCalledWith('There are no tool defaults to create yet.');
		expect(success).not.toHaveBeenCalledWith('Tool defaults created successfully');
		expect(wizard.id).toBe('complete');
		expect(openSteps(wizard)).toEqual([1, 2, 3]);
	});
});

describe('onboarding wizard', () => {
	function onboardingWizard(user = {}, start = 0) {
		const api = {
			saveProfile: vi.fn(async () => ok({})),
			applications: vi.fn(async () => ok({ applications: [] })),
			uploadAvatar: vi.fn(),
			deleteAvatar: vi.fn(),
			layout: vi.fn()
		};
		const leave = vi.fn();
		return { wizard: new OnboardingWizard(user, start, api as never, leave), api, leave };
	}

	it('starts at the step the address names', () => {
		expect([onboardingStart('organisation'), onboardingStart('nowhere'), onboardingStart(null)]).toEqual([2, 0, 0]);
	});

	it('needs both names before saving them and moving on', async () => {
		const { wizard, api } = onboardingWizard({ firstName: 'Olive' });
		await wizard.next();
		expect([wizard.firstError, wizard.lastError, wizard.id]).toEqual([null, 'Must be at least 2 characters', 'name']);
		expect(api.saveProfile).not.toHaveBeenCalled();

		wizard.lastName = ' Owner ';
		wizard.jobTitle = '  ';
		await wizard.next();
		expect(api.saveProfile).toHaveBeenCalledWith({ firstName: 'Olive', lastName: 'Owner', complete: false });
		expect(wizard.id).toBe('details');
	});

	it('passes the organisation step without an organisation only by skipping it', async () => {
		const { wizard } = onboardingWizard({ firstName: 'Olive', lastName: 'Owner' }, 2);
		expect(wizard.canContinue).toBe(false);
		await wizard.next();
		expect(wizard.id).toBe('organisation');
		await wizard.next(true);
		expect(wizard.id).toBe('welcome');

		const member = onboardingWizard({ firstName: 'Olive', lastName: 'Owner', organisationId: 'o1' }, 2).wizard;
		expect(member.canContinue).toBe(true);
		await member.next();
		expect(member.id).toBe('welcome');
	});

	it('completes the profile before leaving, and stays when the service refuses', async () => {
		const { wizard, api, leave } = onboardingWizard({ firstName: 'Olive', lastName: 'Owner' }, 3);
		api.saveProfile.mockResolvedValueOnce(refused(400, 'Names must be 50 characters or fewer') as never);
		await wizard.finish();
		expect(leave).not.toHaveBeenCalled();
		expect(error).toHaveBeenCalledWith('Names must be 50 characters or fewer');
		await wizard.finish();
		expect(api.saveProfile).toHaveBeenLastCalledWith({ firstName: 'Olive', lastName: 'Owner', complete: true });
		expect(leave).toHaveBeenCalledOnce();
	});

	it('moves on with Enter unless a control has the focus', async () => {
		const { wizard } = onboardingWizard({ firstName: 'Olive', lastName: 'Owner' }, 1);
		const button = document.createElement('button');
		wizard.onEnter(new KeyboardEvent('keydown', { key: 'Enter' }));
		await vi.waitFor(() => expect(wizard.id).toBe('organisation'));
		const fromButton = new KeyboardEvent('keydown', { key: 'Enter' });
		Object.defineProperty(fromButton, 'target', { value: button });
		wizard.go('details');
		wizard.onEnter(fromButton);
		expect(wizard.id).toBe('details');
	});
});
