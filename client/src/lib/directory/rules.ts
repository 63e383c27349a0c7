/** Field rules of the directory's add-person forms. */
import { z } from 'zod';

const NAME_MAX = 100;

const email = z
	.string()
	.trim()
	.min(1, 'Email is required')
	.max(255, 'Email must be less than 255 characters')
	.pipe(z.email('Please enter a valid email address'));

export const organisationPersonSchema = z.object({
	email,
	firstName: z.string().trim().max(NAME_MAX, 'First name must be less than 100 characters'),
	lastName: z.string().trim().max(NAME_MAX, 'Last name must be less than 100 characters'),
	jobTitle: z.string().trim().max(NAME_MAX, 'Job title must be less than 100 characters')
});

export const projectPersonSchema = organisationPersonSchema.extend({
	firstName: z.string().trim().min(1, 'First name is required').max(NAME_MAX, 'First name must be less than 100 characters'),
	organisationId: z.string().min(1, 'Organisation is required'),
	projectPermissionTemplateId: z.string().min(1, 'Permission template is required')
});

export const organisationDetailsSchema = z.object({
	organisationName: z.string().trim().min(1, 'Organisation name is required').max(NAME_MAX, 'Organisation name must be less than 100 characters'),
	organisationDescription: z.string().trim().max(500, 'Description must be less than 500 characters'),
	businessNumber: z
		.string()
		.trim()
		.refine((value) => !value || value.length >= 3, 'Business number must be at least 3 characters')
		.refine((value) => value.length <= 50, 'Business number must be less than 50 characters')
});

/** The administrator and the additional accounts of the organisation wizard. */
export function wizardPersonSchema(role: 'Director' | 'Worker') {
	return z.object({
		email: z.string().trim().min(1, `${role} email is required`).pipe(z.email('Please enter a valid email address')),
		firstName: z.string().trim().min(1, `${role} first name is required`).max(NAME_MAX, 'First name must be less than 100 characters'),
		lastName: z.string().trim().max(NAME_MAX, 'Last name must be less than 100 characters'),
		jobTitle: z.string().trim().max(NAME_MAX, 'Job title must be less than 100 characters'),
		projectPermissionTemplateId: z.string().min(1, 'Project permission template is required')
	});
}

export type Errors = Record<string, string>;

/** The first message of each failing field, or the checked values. */
export function check<T>(schema: z.ZodType<T>, values: unknown): { ok: true; data: T } | { ok: false; errors: Errors } {
	const result = schema.safeParse(values);
	if (result.success) return { ok: true, data: result.data };
	const errors: Errors = {};
	for (const issue of result.error.issues) {
		const field = String(issue.path[0] ?? '');
		errors[field] ??= issue.message;
	}
	return { ok: false, errors };
}
