/**
 * Adding and removing administrators, the same on the organisation and project settings pages:
 * the call, its toast and a reload of the list after a change.
 */
import { toast } from 'svelte-sonner';
import type { ApiResult } from '$lib/api/core';

export function adminChanges(calls: {
	add: (organisationUserId: string) => Promise<ApiResult<unknown>>;
	remove: (adminId: string) => Promise<ApiResult<unknown>>;
	reload: () => Promise<void>;
}) {
	return {
		addAdmin: async (organisationUserId: string): Promise<boolean> => {
			try {
				const result = await calls.add(organisationUserId);
				if (!result.ok) {
					toast.error(result.error);
					return false;
				}
				toast.success('Admin added successfully');
				await calls.reload();
				return true;
			} catch {
				toast.error('Failed to add admin');
				return false;
			}
		},
		removeAdmin: async (admin: { id: string }): Promise<boolean> => {
			try {
				const result = await calls.remove(admin.id);
				if (!result.ok) {
					toast.error(result.status >= 500 ? 'Failed to remove admin' : result.error);
					return false;
				}
				toast.success('Admin removed successfully');
				await calls.reload();
				return true;
			} catch {
				toast.error('Failed to remove admin');
				return false;
			}
		}
	};
}
