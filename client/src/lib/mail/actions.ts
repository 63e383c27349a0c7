/** Status changes of one or several mail items, with the texts the user is told. */
import { mailApi } from './api';
import { countText } from './format';

export interface Outcome {
	ok: boolean;
	message: string;
}

/**
 * Sends the status (or null to clear it) for every item in parallel. One item reads "Status updated
 * successfully" or "Status removed successfully"; several read the count. Any refusal fails the whole.
 */
export async function changeStatus(organisationId: string, projectId: string, mailIds: readonly string[], statusId: string | null): Promise<Outcome> {
	const results = await Promise.all(mailIds.map((id) => mailApi.setStatus(organisationId, projectId, id, statusId).catch(() => null)));
	if (mailIds.length === 0 || results.some((result) => !result?.ok)) return { ok: false, message: 'Failed to update status' };
	if (mailIds.length === 1) return { ok: true, message: statusId === null ? 'Status removed successfully' : 'Status updated successfully' };
	return { ok: true, message: `Successfully updated status for ${countText(mailIds.length, 'mail item')}` };
}
