/** Groups a template's permissions for the read-only previews beside template pickers. */
import type { TemplatePermission } from './api';

export interface PermissionGroup {
	/** Shown in title case: "document_control" reads "Document Control". */
	title: string;
	permissions: { name: string; description: string; enabled: boolean }[];
	enabled: number;
}

/** Snake case to words with capitals: "quality_safety" → "Quality Safety". */
export function titleCase(text: string): string {
	return text
		.replaceAll('_', ' ')
		.split(' ')
		.filter(Boolean)
		.map((word) => word[0]!.toUpperCase() + word.slice(1))
		.join(' ');
}

/** By category ("Other" when missing), categories sorted by name. */
export function groupPermissions(entries: readonly TemplatePermission[]): PermissionGroup[] {
	const byCategory = new Map<string, PermissionGroup['permissions']>();
	for (const entry of entries) {
		const category = entry.permission?.category?.trim() || 'Other';
		const name = entry.permission?.name ?? entry.permissionId ?? '';
		const group = byCategory.get(category) ?? [];
		group.push({ name, description: entry.permission?.description || name, enabled: entry.value });
		byCategory.set(category, group);
	}
	return [...byCategory.keys()]
		.sort((a, b) => a.localeCompare(b))
		.map((category) => {
			const permissions = byCategory.get(category)!;
			return { title: titleCase(category), permissions, enabled: permissions.filter((permission) => permission.enabled).length };
		});
}
