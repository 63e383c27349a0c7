import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'svelte-sonner';
import type { ApiResult } from '$lib/api/core';
import type { LookupResult } from './api';
import { AddPersonForm, CreateAccountForm } from './forms.svelte';
import { EmailLookup, looksLikeEmail } from './lookup.svelte';

const found = (id: string, firstName: string, extra: Partial<LookupResult> = {}): LookupResult => ({
	exists: true,
	alreadyInOrganisation: false,
	alreadyInProject: false,
	user: { id, firstName, lastName: 'Smith', jobTitle: 'Foreman' },
	organisationMemberships: [],
	...extra
});
const unknown: LookupResult = { exists: false, alreadyInOrganisation: false, alreadyInProject: false, user: null, organisationMemberships: [] };
const ok = <T>(data: T): ApiResult<T> => ({ ok: true, data });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('e-mail lookup', () => {
	it.each([
		['ann@example.com', true],
		['  ann@example.com  ', true],
		['ann@example', false],
		['ann@@example.com', false],
		['ann smith@example.com', false],
		['@example.com', false],
		['ann@.com', false]
	])('%j has the shape of an address: %s', (text, shaped) => {
		expect(looksLikeEmail(text)).toBe(shaped);
	});

	it('asks once, 500 ms after the last change, and only for a complete address', async () => {
		const fetch = vi.fn(async (email: string) => found('u1', email));
		const lookup = new EmailLookup(fetch);
		lookup.input('ann@example');
		await vi.advanceTimersByTimeAsync(1000);
		expect(fetch).not.toHaveBeenCalled();
		expect(lookup.looking).toBe(false);

		lookup.input('ann@example.c');
		await vi.advanceTimersByTimeAsync(300);
		lookup.input('ann@example.co');
		await vi.advanceTimersByTimeAsync(499);
		expect(fetch).not.toHaveBeenCalled();
		expect(lookup.looking).toBe(true);
		await vi.advanceTimersByTimeAsync(1);
		expect(fetch).toHaveBeenCalledExactlyOnceWith('ann@example.co');
		expect(lookup.exists).toBe(true);

		lookup.input('');
		expect(lookup.result).toBeNull();
		expect(lookup.looking).toBe(false);
	});

	it('clearing drops a pending lookup, a late answer for an older address is ignored, and a failure is no result', async () => {
		let release: (value: LookupResult) => void = () => undefined;
		const fetch = vi
			.fn<(email: string) => Promise<LookupResult | null>>()
			.mockImplementationOnce(() => new Promise((resolve) => (release = resolve)))
			.mockResolvedValueOnce(unknown)
			.mockRejectedValueOnce(new Error('offline'));
		const lookup = new EmailLookup(fetch);
		vi.spyOn(console, 'error').mockImplementation(() => undefined);

		lookup.input('a@b.co');
		lookup.input('');
		await vi.advanceTimersByTimeAsync(600);
		expect(fetch).not.toHaveBeenCalled();

		lookup.input('old@b.co');
		await vi.advanceTimersByTimeAsync(500);
		lookup.input('new@b.co');
		await vi.advanceTimersByTimeAsync(500);
		release(found('u1', 'Old'));
		await vi.advanceTimersByTimeAsync(0);
		expect(lookup.result).toEqual(unknown);

		lookup.input('third@b.co');
		await vi.advanceTimersByTimeAsync(500);
		expect(lookup.result).toBeNull();
		expect(lookup.looking).toBe(false);
	});
});

describe('add person to organisation', () => {
	function form(answers: LookupResult[]) {
		const api = {
			lookup: vi.fn(async () => ok(answers.shift() ?? unknown)),
			addOrCreate: vi.fn(async () => ok({ message: 'User invited', info: null })),
			createAndAdd: vi.fn()
		};
		return { api, form: new AddPersonForm('org1', api) };
	}

	async function type(f: { email: string; emailChanged(): void }, email: string) {
		f.email = email;
		f.emailChanged();
		await vi.advanceTimersByTimeAsync(500);
	}

	it('fills a found person once, refills for another found person, and locks the names', async () => {
		const { form: f, api } = form([found('u1', 'Ann'), found('u1', 'Ann'), found('u2', 'Bob')]);
		await type(f, 'ann@x.io');
		expect([f.firstName, f.lastName, f.jobTitle, f.namesLocked]).toEqual(['Ann', 'Smith', 'Foreman', true]);
		expect(f.hint).toBe('This person already exists, add them to the organisation');
		expect(api.lookup).toHaveBeenCalledWith({ email: 'ann@x.io', organisationId: 'org1' });

		f.firstName = 'Annie';
		await type(f, 'ann@x.iox');
		expect(f.firstName).toBe('Annie');

		await type(f, 'bob@x.io');
		expect(f.firstName).toBe('Bob');
	});

	it('refuses a person already in the organisation without calling the service', async () => {
		const { form: f, api } = form([found('u1', 'Ann', { alreadyInOrganisation: true })]);
		expect(f.hint).toBe("Enter user's email to lookup existing users");
		await type(f, 'ann@x.io');
		expect(f.hint).toBe('User is already in the organisation');
		expect(f.canSubmit).toBe(false);
		expect(await f.submit()).toEqual({ done: false });
		expect(api.addOrCreate).not.toHaveBeenCalled();
	});

	it('checks the fields, sends a new person with the chosen template, and resets on close', async () => {
		const { form: f, api } = form([unknown]);
		await type(f, 'not-an-address');
		expect(await f.submit()).toEqual({ done: false });
		expect(f.errors.email).toBe('Please enter a valid email address');

		await type(f, 'new@x.io');
		expect(f.hint).toBe('New person - please provide details');
		f.firstName = 'N'.repeat(101);
		expect(await f.submit()).toEqual({ done: false });
		expect(f.errors.firstName).toBe('First name must be less than 100 characters');

		f.firstName = ' Nia ';
		f.permissionTemplateId = 't1';
		expect(await f.submit()).toEqual({ done: true, message: 'User invited' });
		expect(api.addOrCreate).toHaveBeenCalledWith('org1', {
			email: 'new@x.io',
			firstName: 'Nia',
			lastName: '',
			jobTitle: '',
			permissionTemplateId: 't1'
		});

		f.reset();
		expect([f.email, f.firstName, f.permissionTemplateId, f.lookup.result]).toEqual(['', '', '', null]);
	});

	it('keeps the dialog open and toasts the service message on failure', async () => {
		const error = vi.spyOn(toast, 'error');
		const { form: f, api } = form([unknown]);
		api.addOrCreate.mockResolvedValueOnce({ ok: false, status: 409, error: 'Seat limit reached', fieldErrors: {} } as never);
		await type(f, 'new@x.io');
		expect(await f.submit()).toEqual({ done: false });
		expect(error).toHaveBeenCalledWith('Seat limit reached');
		expect(f.submitting).toBe(false);
	});
});

describe('create account and add to project', () => {
	it('needs organisation and template, and explains approval per membership', async () => {
		const organisations = [
			{ id: 'host', name: 'Host', requiresApproval: false },
			{ id: 'sub', name: 'Sub', requiresApproval: true }
		];
		const api = {
			lookup: vi.fn(async () => ok(found('u1', 'Ann', { organisationMemberships: [{ organisationId: 'sub' }] }))),
			addOrCreate: vi.fn(),
			createAndAdd: vi.fn(async () => ok({ message: 'Added', info: null }))
		};
		const f = new CreateAccountForm('p1', 'host', () => organisations, api);
		expect(f.approvalNote).toBeNull();
		f.email = 'ann@x.io';
		f.organisationId = 'sub';
		expect(f.approvalNote).toBe('User will have immediate project access, but organisation membership requires admin approval');
		f.emailChanged();
		await vi.advanceTimersByTimeAsync(500);
		expect(api.lookup).toHaveBeenCalledWith({ email: 'ann@x.io', organisationId: 'host', projectId: 'p1' });
		expect(f.approvalNote).toBe('User is already a member of this organisation');
		expect(f.hint).toBe('This person already exists, select an organisation to add them');
		expect(f.canSubmit).toBe(false);
		f.projectPermissionTemplateId = 't1';
		expect(f.canSubmit).toBe(true);
		expect(await f.submit()).toEqual({ done: true, message: 'Added' });
		expect(api.createAndAdd).toHaveBeenCalledWith('p1', {
			email: 'ann@x.io',
			firstName: 'Ann',
			lastName: 'Smith',
			jobTitle: 'Foreman',
			organisationId: 'sub',
			projectPermissionTemplateId: 't1'
		});
	});
});
