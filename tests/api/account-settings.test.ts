/**
 * The account settings pages' calls through the client's own typed calls: every answer has to meet
 * the schema the pages read it with, and the changes confirmed by mailed codes go all the way.
 */
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { accountCalls } from '$lib/account/api';
import { zoneOfCity } from '$lib/account/rules';
import { Agent } from '../support/agent';
import { startService, type RunningService } from '../support/service';
import { GOOD_PASSWORD, freshEmail, lastCode, lastMailTo } from './auth-support';

let svc: RunningService;

beforeAll(async () => {
	svc = await startService();
});
afterAll(async () => {
	await svc?.stop();
});

async function signedIn(tag: string): Promise<{ agent: Agent; account: ReturnType<typeof accountCalls>; email: string }> {
	const agent = new Agent(svc.url);
	const email = freshEmail(tag);
	expect((await agent.auth.signup({ email, password: GOOD_PASSWORD })).ok).toBe(true);
	expect((await agent.auth.verifyEmail(email, await lastCode(svc.dataDir, email))).ok).toBe(true);
	return { agent, account: accountCalls(agent.send), email };
}

async function mailedCode(to: string): Promise<string> {
	const match = /is (\d{6})\./.exec((await lastMailTo(svc.dataDir, to)).text);
	if (!match?.[1]) throw new Error('no code in the mail');
	return match[1];
}

describe('profile', () => {
	it('reads the page, refuses a bad form field by field and saves a good one', async () => {
		const { agent, account, email } = await signedIn('profile');
		const created = await agent.org.create({ name: `Profile Org ${Date.now()}`, description: '', businessNumber: '', accountType: 'host' });
		expect(created.ok).toBe(true);

		const refused = await account.saveProfile({ firstName: 'A', lastName: 'Smith', jobTitle: '', phoneNumber: '12345', dateOfBirth: null });
		expect(refused).toMatchObject({
			ok: false,
			status: 400,
			fieldErrors: { firstName: 'First name must be at least 2 characters.', phoneNumber: 'Phone number must be at least 10 characters.' }
		});
		const saved = await account.saveProfile({
			firstName: 'Ann',
			lastName: 'Smith',
			jobTitle: 'Engineer',
			phoneNumber: null,
			dateOfBirth: '1990-04-30'
		});
		expect(saved.ok).toBe(true);

		const page = await account.profilePage();
		expect(page.ok).toBe(true);
		if (!page.ok) return;
		expect(page.data.user.email).toBe(email);
		expect(page.data.form).toMatchObject({ firstName: 'Ann', jobTitle: 'Engineer', phoneNumber: null, dateOfBirth: '1990-04-30' });
		expect(page.data.userOrganisations).toHaveLength(1);
		expect(page.data.user.organisation?.id).toBe(page.data.user.organisationId);
		const listed = await account.organisations();
		expect(listed.ok && listed.data.organisations.map((entry) => entry.id)).toEqual([page.data.user.organisationId]);
	});
});

describe('preferences', () => {
	it('stores language, the zone of the chosen city and all five subscriptions', async () => {
		const { account } = await signedIn('prefs');
		const before = await account.preferencesPage();
		expect(before.ok && before.data.communicationForm).toEqual({
			transactionalEmails: true,
			marketingEmails: false,
			newsletterEmails: false,
			securityEmails: true,
			productUpdates: false
		});
		expect((await account.setLanguage('de')).ok).toBe(true);
		expect(await account.setLanguage('klingon')).toMatchObject({ ok: false, status: 400 });
		expect((await account.setTimezone(zoneOfCity('Mumbai')!)).ok).toBe(true);
		const flags = { transactionalEmails: true, marketingEmails: true, newsletterEmails: false, securityEmails: false, productUpdates: true };
		expect((await account.setCommunication(flags)).ok).toBe(true);

		const after = await account.preferencesPage();
		expect(after.ok && after.data).toEqual({
			languageForm: { language: 'de' },
			timezoneForm: { timezone: 'Asia/Kolkata' },
			communicationForm: flags
		});
	});
});

describe('codes by e-mail', () => {
	it('changes the address with a code sent to the new one', async () => {
		const { agent, account, email } = await signedIn('mover');
		const other = await signedIn('taken');
		const taken = await account.changeEmail(other.email);
		expect(taken).toMatchObject({ ok: false, status: 409, error: 'An account with this email already exists' });

		const next = freshEmail('moved');
		expect((await account.changeEmail(next)).ok).toBe(true);
		expect(await account.verifyEmail(next, '000000').then((r) => r.ok)).toBe(false);
		expect((await account.verifyEmail(next, await mailedCode(next))).ok).toBe(true);
		const page = await account.profilePage();
		expect(page.ok && page.data.user.email).toBe(next);

		// The old address no longer signs in; the new one does.
		const fresh = new Agent(svc.url);
		expect((await fresh.auth.login({ email, password: GOOD_PASSWORD })).ok).toBe(false);
		expect((await fresh.auth.login({ email: next, password: GOOD_PASSWORD })).ok).toBe(true);
		expect(agent.cookie).not.toBe('');
	});

	it('changes the password with a mailed code', async () => {
		const { account, email } = await signedIn('secret');
		const security = await account.securityPage();
		expect(security.ok && security.data.user).toMatchObject({ email, googleId: null, microsoftId: null, appleId: null });
		expect((await account.changePassword()).ok).toBe(true);
		const code = await mailedCode(email);
		expect(await account.verifyPassword('N3wPassword', '000000')).toMatchObject({ ok: false, status: 400 });
		expect((await account.verifyPassword('N3wPassword', code)).ok).toBe(true);
		const fresh = new Agent(svc.url);
		expect((await fresh.auth.login({ email, password: GOOD_PASSWORD })).ok).toBe(false);
		expect((await fresh.auth.login({ email, password: 'N3wPassword' })).ok).toBe(true);
	});
});

describe('deletion', () => {
	it('ends the session at once and frees the address', async () => {
		const { agent, account, email } = await signedIn('leaver');
		const cookie = agent.cookie;
		expect((await account.deleteAccount()).ok).toBe(true);
		expect(agent.cookie).toBe('');
		const stale = await fetch(svc.url + '/api/settings/account/profile', { headers: { cookie } });
		expect(stale.status).toBe(401);
		const again = new Agent(svc.url);
		expect((await again.auth.signup({ email, password: GOOD_PASSWORD })).ok).toBe(true);
	});
});
