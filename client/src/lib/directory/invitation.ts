/**
 * Sign-up through an invitation link (`/auth?invite=<token>`): the invitation names the address,
 * which the person cannot change; they choose a password, confirm their names, and are signed in.
 */
import { z } from 'zod';
import { sendTimeZone } from '$lib/auth/api';
import { goToRedirect, NETWORK_ERROR } from '$lib/auth/flows';
import { MESSAGES } from '$lib/auth/schemas';
import { getPlatformKind } from '$lib/platform';
import { directoryApi, type DirectoryApi, type Invitation } from './api';
import { check, type Errors } from './rules';

export const INVITATION_MISSING = 'Invitation not found or expired';

export type InvitationLoad = { kind: 'found'; invitation: Invitation } | { kind: 'missing'; error: string };

export async function loadInvitation(token: string, api: Pick<DirectoryApi, 'invitation'> = directoryApi): Promise<InvitationLoad> {
	try {
		const result = await api.invitation(token);
		if (result.ok) return { kind: 'found', invitation: result.data };
		return { kind: 'missing', error: result.status === 404 ? INVITATION_MISSING : result.error };
	} catch (error) {
		console.error('[invitation]', error);
		return { kind: 'missing', error: NETWORK_ERROR };
	}
}

const acceptSchema = z.object({
	firstName: z.string().trim().max(100, 'First name must be less than 100 characters'),
	lastName: z.string().trim().max(100, 'Last name must be less than 100 characters'),
	password: z
		.string()
		.min(8, MESSAGES.passwordLength)
		.regex(/[A-Z]/, MESSAGES.passwordUpper)
		.regex(/[a-z]/, MESSAGES.passwordLower)
		.regex(/[0-9]/, MESSAGES.passwordDigit)
		.regex(/[^A-Za-z0-9]/, MESSAGES.passwordSpecial)
});

/**
 * Accepts the invitation; on success the page goes where the service says (or `fallback`), as
 * after any sign-in. Resolves with the messages to show when it did not.
 */
export async function acceptInvitation(
	token: string,
	form: { firstName: string; lastName: string; password: string },
	fallback: string,
	api: Pick<DirectoryApi, 'acceptInvitation'> = directoryApi
): Promise<Errors> {
	const checked = check(acceptSchema, form);
	if (!checked.ok) return checked.errors;
	try {
		const result = await api.acceptInvitation({ token, ...checked.data });
		if (!result.ok) return Object.keys(result.fieldErrors).length ? result.fieldErrors : { password: result.error };
		if (getPlatformKind() === 'mobile') {
			const { requestDeviceToken } = await import('$lib/auth/mobile');
			await requestDeviceToken();
		}
		await sendTimeZone();
		goToRedirect(result.data.redirectTo || fallback);
		return {};
	} catch (error) {
		console.error('[invitation]', error);
		return { password: NETWORK_ERROR };
	}
}
