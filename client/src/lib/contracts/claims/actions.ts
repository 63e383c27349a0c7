/** The claim commands with their toasts and desktop notifications, for the claims page and the claim page. */
import { toast } from 'svelte-sonner';
import { notifyDesktop } from '$lib/platform';
import { claimsApi, type Claim, type ContractPlace } from './api';

/** What a status change gave: the changed claim when the service sent it back; null after a failure (already shown). */
export type Changed = { claim: Claim | null } | null;

/** Submits a claim from the list. */
export async function submitClaim(place: ContractPlace, claim: Pick<Claim, 'id' | 'claimNumber'>): Promise<Changed> {
	const result = await claimsApi(place).command('submit', claim.id, 'Failed to submit claim');
	if (!result.ok) {
		toast.error(result.error);
		return null;
	}
	const message = `Claim #${claim.claimNumber} submitted for review`;
	toast.success(message);
	void notifyDesktop('Claim Submitted', message);
	return { claim: result.data.claim ?? null };
}

/** Approves a submitted claim; `comments` go with the decision when given. */
export async function approveClaim(
	place: ContractPlace,
	claim: Pick<Claim, 'id' | 'claimNumber'>,
	comments = '',
	success?: string
): Promise<Changed> {
	const extra = comments.trim() ? { comments: comments.trim() } : {};
	const result = await claimsApi(place).command('approve', claim.id, 'Failed to approve claim', extra);
	if (!result.ok) {
		toast.error(result.error);
		return null;
	}
	const message = `Claim #${claim.claimNumber} approved`;
	toast.success(success ?? message);
	void notifyDesktop('Claim Approved', message);
	return { claim: result.data.claim ?? null };
}

/** Deletes a claim; true when it is gone. */
export async function deleteClaim(place: ContractPlace, claim: Pick<Claim, 'id' | 'claimNumber'>): Promise<boolean> {
	const result = await claimsApi(place).remove(claim.id);
	if (!result.ok) {
		toast.error(result.error);
		return false;
	}
	toast.success(`Claim #${claim.claimNumber} deleted`);
	return true;
}

export const deleteQuestion = (claimNumber: number) =>
	`Are you sure you want to delete Claim #${claimNumber}? This action cannot be undone and will permanently remove the claim and all its associated data.`;

/** Newest first. */
export const byNumberDescending = (a: Pick<Claim, 'claimNumber'>, b: Pick<Claim, 'claimNumber'>) => b.claimNumber - a.claimNumber;
