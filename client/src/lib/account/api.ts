/** Typed calls of the account settings pages: profile, organisations, preferences and security. */
import { z } from 'zod';
import { call, callPath, commandAnswer, endpoint, readAnswer, type ApiResult, type Transport } from '$lib/api/core';
import { serviceFetch } from '$lib/platform/service';

const profileForm = z.object({
	firstName: z.string().nullish(),
	lastName: z.string().nullish(),
	jobTitle: z.string().nullish(),
	phoneNumber: z.string().nullish(),
	dateOfBirth: z.string().nullish()
});

const membership = z.object({
	organisationId: z.string(),
	organisation: z.object({ id: z.string().optional(), name: z.string().nullish() }).nullish(),
	role: z.string().nullish()
});
export type Membership = z.infer<typeof membership>;

const profilePage = z.object({
	user: z.object({
		id: z.string(),
		email: z.string(),
		organisationId: z.string().nullish(),
		organisation: z.object({ id: z.string(), name: z.string() }).nullish(),
		avatarUrl: z.string().nullish(),
		googleId: z.string().nullish(),
		microsoftId: z.string().nullish()
	}),
	form: profileForm,
	userOrganisations: z.array(membership)
});
export type ProfilePage = z.infer<typeof profilePage>;

const subscriptions = z.object({
	transactionalEmails: z.boolean(),
	marketingEmails: z.boolean(),
	newsletterEmails: z.boolean(),
	securityEmails: z.boolean(),
	productUpdates: z.boolean()
});
export type Subscriptions = z.infer<typeof subscriptions>;

const preferencesPage = z.object({
	languageForm: z.object({ language: z.string() }),
	timezoneForm: z.object({ timezone: z.string().nullish() }),
	communicationForm: subscriptions
});
export type PreferencesPage = z.infer<typeof preferencesPage>;

const securityUser = z.object({
	id: z.string(),
	email: z.string(),
	hasPassword: z.boolean().optional(),
	googleId: z.string().nullish(),
	googleEmail: z.string().nullish(),
	microsoftId: z.string().nullish(),
	microsoftEmail: z.string().nullish(),
	appleId: z.string().nullish()
});
export type SecurityUser = z.infer<typeof securityUser>;

export const accountEndpoints = {
	profilePage: endpoint('GET', '/api/settings/account/profile', profilePage, 'Failed to load your profile'),
	saveProfile: endpoint('POST', '/api/settings/profile', commandAnswer, 'Failed to update profile. Please try again.'),
	uploadAvatar: endpoint('POST', '/api/settings/account/profile/avatar', commandAnswer.extend({ avatarUrl: z.string() }), 'Failed to upload avatar'),
	deleteAvatar: endpoint('DELETE', '/api/settings/account/profile/avatar', commandAnswer, 'Failed to delete avatar'),
	changeEmail: endpoint('POST', '/api/auth/change-email', commandAnswer, 'Failed to send OTP'),
	verifyEmail: endpoint('POST', '/api/auth/change-email/verify', commandAnswer, 'Invalid OTP'),
	organisations: endpoint(
		'GET',
		'/api/organisations',
		z.object({ organisations: z.array(z.object({ id: z.string(), name: z.string() })) }),
		'Failed to load organisations'
	),
	setPrimary: endpoint(
		'PATCH',
		'/api/users/{userId}/organisation',
		commandAnswer.extend({ organisationId: z.string().optional(), organisationName: z.string().optional() }),
		'Failed to update organisation'
	),
	leave: endpoint('POST', '/api/settings/profile/organisation/leave', commandAnswer, 'Failed to leave organisation'),
	deleteAccount: endpoint('DELETE', '/api/settings/account/delete', commandAnswer, 'Failed to delete account'),
	preferencesPage: endpoint('GET', '/api/settings/account/preferences', preferencesPage, 'Failed to load your preferences'),
	setLanguage: endpoint('POST', '/api/settings/preferences/language', commandAnswer, 'Failed to update language preference'),
	setTimezone: endpoint('POST', '/api/settings/timezone', commandAnswer, 'Failed to update timezone preference'),
	setCommunication: endpoint('POST', '/api/settings/preferences/communication', commandAnswer, 'Failed to update communication preferences'),
	securityPage: endpoint('GET', '/api/settings/account/security', z.object({ user: securityUser }), 'Failed to load your security settings'),
	changePassword: endpoint('POST', '/api/auth/change-password', commandAnswer, 'Failed to send OTP'),
	verifyPassword: endpoint('POST', '/api/auth/change-password/verify', commandAnswer, 'Invalid OTP'),
	unlinkGoogle: endpoint('POST', '/api/auth/google/unlink', commandAnswer, 'Failed to unlink Google account'),
	unlinkMicrosoft: endpoint('POST', '/api/auth/microsoft/unlink', commandAnswer, 'Failed to unlink Microsoft account'),
	unlinkApple: endpoint('POST', '/api/auth/apple/unlink', commandAnswer, 'Failed to unlink Apple account')
};

export type LinkedProvider = 'google' | 'microsoft' | 'apple';

export interface ProfileFields {
	firstName: string;
	lastName: string;
	jobTitle: string;
	phoneNumber: string | null;
	dateOfBirth: string | null;
}

/** The e-mail change's failure may name a page that helps (the security settings of a provider account). */
export type EmailChangeResult = ApiResult<z.output<typeof commandAnswer>> & { redirectTo?: string };

async function changeEmail(send: Transport, email: string): Promise<EmailChangeResult> {
	const ep = accountEndpoints.changeEmail;
	const response = await send(callPath(ep), {
		method: 'POST',
		headers: { Accept: 'application/json' },
		body: JSON.stringify({ email })
	});
	const copy = response.clone();
	const result = await readAnswer(response, ep);
	if (result.ok) return result;
	const body = (await copy.json().catch(() => null)) as { redirectTo?: unknown } | null;
	return typeof body?.redirectTo === 'string' ? { ...result, redirectTo: body.redirectTo } : result;
}

export function accountCalls(send?: Transport) {
	const e = accountEndpoints;
	const unlink = { google: e.unlinkGoogle, microsoft: e.unlinkMicrosoft, apple: e.unlinkApple } as const;
	return {
		profilePage: () => call(e.profilePage, { send }),
		saveProfile: (fields: ProfileFields) => call(e.saveProfile, { body: fields, send }),
		uploadAvatar: (file: File) => {
			const form = new FormData();
			form.append('file', file);
			return call(e.uploadAvatar, { body: form, send });
		},
		deleteAvatar: () => call(e.deleteAvatar, { send }),
		changeEmail: (email: string) => changeEmail(send ?? serviceFetch, email),
		verifyEmail: (email: string, otp: string) => call(e.verifyEmail, { body: { email, otp }, send }),
		organisations: () => call(e.organisations, { send }),
		setPrimary: (userId: string, organisationId: string) => call(e.setPrimary, { params: { userId }, body: { organisationId }, send }),
		leave: (organisationId: string) => call(e.leave, { body: { organisationId }, send }),
		deleteAccount: () => call(e.deleteAccount, { send }),
		preferencesPage: () => call(e.preferencesPage, { send }),
		setLanguage: (language: string) => call(e.setLanguage, { body: { language }, send }),
		setTimezone: (timezone: string) => call(e.setTimezone, { body: { timezone }, send }),
		setCommunication: (flags: Subscriptions) => call(e.setCommunication, { body: flags, send }),
		securityPage: () => call(e.securityPage, { send }),
		changePassword: () => call(e.changePassword, { body: {}, send }),
		verifyPassword: (password: string, otp: string) => call(e.verifyPassword, { body: { password, otp }, send }),
		unlink: (provider: LinkedProvider) => call(unlink[provider], { body: {}, send })
	};
}

export const accountApi = accountCalls();
