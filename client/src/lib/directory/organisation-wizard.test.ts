import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'svelte-sonner';
import type { ApiResult } from '$lib/api/core';
import type { LookupResult } from './api';
import { CreateOrganisationWizard } from './organisation-wizard.svelte';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: '' }));

const ok = <T>(data: T): ApiResult<T> => ({ ok: true, data });
const refused = (error: string) => ({ ok: false as const, status: 400, error, fieldErrors: {} });
const newPerson: LookupResult = { exists: false, alreadyInOrganisation: false, alreadyInProject: false, user: null, organisationMemberships: [] };

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

function wizard() {
	const api = {
		lookup: vi.fn(async () => ok(newPerson)),
		createWithDirector: vi.fn(async () => ok({ organisationId: 'new-org', message: 'Created' })),
		createAndAdd: vi.fn(async (_projectId: string, _account: { email: string; organisationId: string }) => ok({ message: 'Added', info: null }))
	};
	const search = { search: vi.fn(async () => ok({ organisations: [{ id: 'o9', name: 'Acme Pty', businessNumber: '123' }] })) };
	return { api, search, w: new CreateOrganisationWizard('p1', 'host', api, search) };
}

function fillFirstStage(w: CreateOrganisationWizard) {
	w.organisationName = 'Acme Build';
	w.director.email = 'dee@acme.io';
	w.director.firstName = 'Dee';
	w.director.projectPermissionTemplateId = 't-admin';
}

describe('create organisation with administrator', () => {
	it('searches for similar organisations from 3 characters, 500 ms after typing stops', async () => {
		const { w, search } = wizard();
		w.organisationName = 'Ac';
		w.detailsChanged();
		await vi.advanceTimersByTimeAsync(600);
		expect(search.search).not.toHaveBeenCalled();
		w.organisationName = 'Acme';
		w.businessNumber = '12 345-678.9';
		w.detailsChanged();
		expect(w.searchingSimilar).toBe(true);
		await vi.advanceTimersByTimeAsync(500);
		expect(search.search).toHaveBeenCalledExactlyOnceWith({ name: 'Acme', includeUserOrgs: 'true', businessNumber: '123456789' });
		expect(w.similarHeading).toBe('Found 1 similar organisation. Consider joining an existing one if appropriate.');
	});

	it('moves on only with valid details and sends nothing before the review', () => {
		const { w, api } = wizard();
		expect(w.canCreateAndContinue).toBe(false);
		fillFirstStage(w);
		w.businessNumber = '12';
		expect(w.createAndContinue()).toBe(false);
		expect(w.detailErrors.businessNumber).toBe('Business number must be at least 3 characters');
		w.businessNumber = '';
		expect(w.createAndContinue()).toBe(true);
		expect(w.id).toBe('accounts');
		expect(api.createWithDirector).not.toHaveBeenCalled();
	});

	it('creates the organisation, then each account in turn, and lists the ones that failed', async () => {
		const { w, api } = wizard();
		fillFirstStage(w);
		w.createAndContinue();
		expect(w.addAccount()).toBe(false);
		expect(w.worker.errors).toMatchObject({ email: 'Worker email is required', firstName: 'Worker first name is required' });
		for (const [email, name] of [
			['a@acme.io', 'Al'],
			['b@acme.io', 'Bo'],
			['c@acme.io', 'Cy']
		] as const) {
			w.worker.email = email;
			w.worker.firstName = name;
			w.worker.projectPermissionTemplateId = 't-worker';
			expect(w.addAccount()).toBe(true);
		}
		expect(w.worker.email).toBe('');
		api.createAndAdd
			.mockResolvedValueOnce(ok({ message: 'Added', info: null }))
			.mockResolvedValueOnce(refused('Already a member') as never)
			.mockRejectedValueOnce(new Error('offline'));
		expect(await w.confirm()).toBe(true);
		expect(api.createWithDirector).toHaveBeenCalledWith({
			organisationName: 'Acme Build',
			organisationDescription: '',
			businessNumber: '',
			discipline: '',
			directorEmail: 'dee@acme.io',
			directorFirstName: 'Dee',
			directorLastName: '',
			directorJobTitle: '',
			projectId: 'p1',
			projectPermissionTemplateId: 't-admin'
		});
		expect(api.createAndAdd.mock.calls.map(([, body]) => [body.email, body.organisationId])).toEqual([
			['a@acme.io', 'new-org'],
			['b@acme.io', 'new-org'],
			['c@acme.io', 'new-org']
		]);
		expect(w.id).toBe('complete');
		expect(w.createdOutcomes.map((o) => o.account.email)).toEqual(['a@acme.io']);
		expect(w.failedOutcomes.map((o) => o.error)).toEqual(['Already a member', 'Network error']);
		expect(w.doneMessage).toBe('Organisation "Acme Build" created successfully');

		w.reset();
		expect([w.id, w.organisationName, w.accounts.length, w.director.email]).toEqual(['organisation', '', 0, '']);
	});

	it('stays on the review when the organisation cannot be created', async () => {
		const error = vi.spyOn(toast, 'error');
		const { w, api } = wizard();
		fillFirstStage(w);
		w.createAndContinue();
		w.go('review');
		api.createWithDirector.mockResolvedValueOnce(refused('Failed to create organisation') as never);
		expect(await w.confirm()).toBe(false);
		expect(error).toHaveBeenCalledWith('Failed to create organisation');
		expect(w.id).toBe('review');
		expect(api.createAndAdd).not.toHaveBeenCalled();
	});
});
