import { describe, expect, it } from 'vitest';
import {
	checkNewPassword,
	checkProfile,
	cityOfZone,
	deletionConfirmed,
	TIME_ZONES,
	TIME_ZONE_OPTIONS,
	withSubscription,
	zoneOfCity,
	DEFAULT_SUBSCRIPTIONS
} from './rules';

const draft = { firstName: 'Jo', lastName: 'Smith', jobTitle: '', phoneNumber: '', dateOfBirth: '' };

describe('profile form', () => {
	it.each([
		[{ firstName: 'A' }, 'firstName', 'First name must be at least 2 characters.'],
		[{ lastName: 'x'.repeat(31) }, 'lastName', 'Last name must not be longer than 30 characters'],
		[{ jobTitle: 'x'.repeat(101) }, 'jobTitle', 'Job title must not be longer than 100 characters'],
		[{ phoneNumber: '12345' }, 'phoneNumber', 'Phone number must be at least 10 characters.'],
		[{ phoneNumber: '1234567890123456' }, 'phoneNumber', 'Phone number must not be longer than 15 characters'],
		[{ dateOfBirth: '2023-02-29' }, 'dateOfBirth', 'Please select a valid date.'],
		[{ dateOfBirth: '01/02/2020' }, 'dateOfBirth', 'Please select a valid date.']
	])('refuses %o', (change, field, message) => {
		const result = checkProfile({ ...draft, ...change });
		expect(result.ok).toBe(false);
		if (!result.ok) expect(result.errors[field]).toBe(message);
	});

	it('trims, and sends an empty phone number and date as null', () => {
		expect(checkProfile({ ...draft, firstName: '  Jo ', jobTitle: ' Engineer ' })).toEqual({
			ok: true,
			data: { firstName: 'Jo', lastName: 'Smith', jobTitle: 'Engineer', phoneNumber: null, dateOfBirth: null }
		});
		const dated = checkProfile({ ...draft, phoneNumber: '0400 000 000', dateOfBirth: '2024-02-29' });
		expect(dated.ok && dated.data).toMatchObject({ phoneNumber: '0400 000 000', dateOfBirth: '2024-02-29' });
	});
});

describe('account deletion', () => {
	it('is confirmed only by the exact address', () => {
		expect(deletionConfirmed('ann@example.com', 'ann@example.com')).toBe(true);
		expect(deletionConfirmed('Ann@example.com', 'ann@example.com')).toBe(false);
		expect(deletionConfirmed(' ann@example.com', 'ann@example.com')).toBe(false);
		expect(deletionConfirmed('', '')).toBe(false);
	});
});

describe('new password', () => {
	it.each([
		['short1A', 'Password must be at least 8 characters'],
		['alllower1', 'Password must contain at least one uppercase letter'],
		['ALLUPPER1', 'Password must contain at least one lowercase letter'],
		['NoDigitsHere', 'Password must contain at least one number']
	])('refuses %s', (password, message) => {
		expect(checkNewPassword(password, password)).toEqual({ password: message });
	});

	it('needs the same text twice', () => {
		expect(checkNewPassword('Passw0rdOK', 'Passw0rdOk')).toEqual({ confirmPassword: 'Passwords do not match' });
		expect(checkNewPassword('Passw0rdOK', 'Passw0rdOK')).toEqual({});
	});
});

describe('time zones', () => {
	it('lists 67 cities, each once, and stores the zone', () => {
		expect(TIME_ZONES).toHaveLength(67);
		expect(new Set(TIME_ZONE_OPTIONS.map((option) => option.value)).size).toBe(67);
		expect(zoneOfCity('Mumbai')).toBe('Asia/Kolkata');
		expect(zoneOfCity('Beijing')).toBe('Asia/Shanghai');
		expect(cityOfZone('Asia/Kolkata')).toBe('Mumbai');
		expect(cityOfZone('Mars/Olympus')).toBe('');
		expect(TIME_ZONE_OPTIONS.find((option) => option.value === 'Darwin')?.label).toBe('Darwin (GMT+9:30)');
	});
});

describe('subscriptions', () => {
	it('one switch changes one flag and keeps all five', () => {
		const next = withSubscription(DEFAULT_SUBSCRIPTIONS, 'marketingEmails', true);
		expect(next).toEqual({ ...DEFAULT_SUBSCRIPTIONS, marketingEmails: true });
		expect(Object.keys(next)).toHaveLength(5);
	});
});
