/** Template actions both permission pages share; each reports its outcome in a toast. */
import { toast } from 'svelte-sonner';
import { permissionsApi, type PermissionTemplate } from './api';

/** Deletes a template; true when the service confirmed it. */
export async function deleteTemplate(template: PermissionTemplate, onGone: (templateId: string) => void): Promise<boolean> {
	try {
		const result = await permissionsApi.remove(template.id);
		if (!result.ok) {
			toast.error(result.error);
			return false;
		}
		toast.success('Template deleted successfully');
		onGone(template.id);
		return true;
	} catch {
		toast.error('Failed to delete template');
		return false;
	}
}

/** Renames a template; true when the service confirmed it. */
export async function renameTemplate(
	template: PermissionTemplate,
	name: string,
	onRenamed: (templateId: string, name: string) => void
): Promise<boolean> {
	try {
		const result = await permissionsApi.rename(template.id, name);
		if (!result.ok) {
			toast.error(result.error);
			return false;
		}
		toast.success('Template renamed successfully');
		onRenamed(template.id, name);
		return true;
	} catch {
		toast.error('Failed to rename template');
		return false;
	}
}
