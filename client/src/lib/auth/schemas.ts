import { z } from 'zod';
import type { FieldErrors } from '$lib/api/core';

export const MESSAGES = {
	invalidEmail: 'Invalid email address',
	passwordLength: 'Password must be at least 8 characters',
	passwordUpper: 'Password must contain at least one uppercase letter',
	passwordLower: 'Password must contain at least one lowercase letter',
	passwordDigit: 'Password must contain at least one number',
	passwordSpecial: 'Password must contain at least one special character',
	passwordsDiffer: "Passwords don't match",
	codeLength: 'Verification code must be 6 digits'
} as const;

/** The first four password rules, shared by sign-in and reset. */
function basePassword() {
	return z
		.string()
		.min(8, MESSAGES.passwordLength)
		.regex(/[A-Z]/, MESSAGES.passwordUpper)
		.regex(/[a-z]/, MESSAGES.passwordLower)
		.regex(/[0-9]/, MESSAGES.passwordDigit);
}

export const emailField = z.email(MESSAGES.invalidEmail);

export const signInSchema = z.object({
	email: emailField,
	password: basePassword().regex(/[^A-Za-z0-9]/, MESSAGES.passwordSpecial),
	returnTo: z.string().optional()
});

export const resetPasswordSchema = z
	.object({
		token: z.string(),
		password: basePassword(),
		confirmPassword: z.string()
	})
	.refine((form) => form.password === form.confirmPassword, {
		message: MESSAGES.passwordsDiffer,
		path: ['confirmPassword']
	});

export const verifyEmailSchema = z.object({
	email: emailField,
	token: z.string().length(6, MESSAGES.codeLength)
});

export type SignInForm = z.infer<typeof signInSchema>;
export type ResetPasswordForm = z.infer<typeof resetPasswordSchema>;
export type VerifyEmailForm = z.infer<typeof verifyEmailSchema>;

export type { FieldErrors } from '$lib/api/core';

/** Validates a form and returns either its data or the first message of each failing field. */
export function validate<T>(schema: z.ZodType<T>, values: unknown): { ok: true; data: T } | { ok: false; errors: FieldErrors } {
	const result = schema.safeParse(values);
	if (result.success) return { ok: true, data: result.data };
	const errors: FieldErrors = {};
	for (const issue of result.error.issues) {
		const field = String(issue.path[0] ?? '');
		if (!(field in errors)) errors[field] = issue.message;
	}
	return { ok: false, errors };
}
