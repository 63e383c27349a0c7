import { describe, expect, it } from 'vitest';
import { resetPasswordSchema, signInSchema, validate, verifyEmailSchema } from './schemas';

const EMAIL = 'pm@example.com';

describe('sign-in form', () => {
	it.each([
		['', 'Password must be at least 8 characters'],
		['Ab1!', 'Password must be at least 8 characters'],
		['abcdefg1!', 'Password must contain at least one uppercase letter'],
		['ABCDEFG1!', 'Password must contain at least one lowercase letter'],
		['Abcdefgh!', 'Password must contain at least one number'],
		['Abcdefg1', 'Password must contain at least one special character'],
		// the earliest broken rule wins even when later ones fail too
		['abc', 'Password must be at least 8 characters'],
		['abcdefgh', 'Password must contain at least one uppercase letter']
	])('refuses %j with %j', (password, message) => {
		expect(validate(signInSchema, { email: EMAIL, password })).toEqual({ ok: false, errors: { password: message } });
	});

	it('accepts a password that meets every rule, with or without returnTo', () => {
		expect(validate(signInSchema, { email: EMAIL, password: 'Abcdefg1!' }).ok).toBe(true);
		expect(validate(signInSchema, { email: EMAIL, password: 'Ab cdef1', returnTo: '/x' }).ok).toBe(true);
	});

	it.each(['', 'not-an-address', 'a@', '@example.com', 'a b@example.com'])('refuses the e-mail %j', (email) => {
		const result = validate(signInSchema, { email, password: 'Abcdefg1!' });
		expect(result).toEqual({ ok: false, errors: { email: 'Invalid email address' } });
	});
});

describe('reset form', () => {
	it('has no special-character rule', () => {
		const result = validate(resetPasswordSchema, { token: 't', password: 'Abcdefg1', confirmPassword: 'Abcdefg1' });
		expect(result.ok).toBe(true);
	});

	it('reports a mismatch on confirmPassword and the rules on password', () => {
		expect(validate(resetPasswordSchema, { token: 't', password: 'Abcdefg1', confirmPassword: 'Abcdefg2' })).toEqual({
			ok: false,
			errors: { confirmPassword: "Passwords don't match" }
		});
		expect(validate(resetPasswordSchema, { token: 't', password: 'abcdefg1', confirmPassword: 'abcdefg1' })).toEqual({
			ok: false,
			errors: { password: 'Password must contain at least one uppercase letter' }
		});
	});
});

describe('verification form', () => {
	it.each(['', '12345', '1234567'])('refuses the code %j', (token) => {
		expect(validate(verifyEmailSchema, { email: EMAIL, token })).toEqual({
			ok: false,
			errors: { token: 'Verification code must be 6 digits' }
		});
	});
	it('accepts six characters', () => {
		expect(validate(verifyEmailSchema, { email: EMAIL, token: '012345' }).ok).toBe(true);
	});
});
