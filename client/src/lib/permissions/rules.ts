/**
 * The rules of the permission screens that need no page: template icons and owner marks, the
 * "% of permissions enabled" figures, the editor's catalogue groups and Toggle All, and the user
 * assignment table's search, organisation groups and initials.
 */
import type { AssignmentRow, CatalogueEntry, MatrixRow, PermissionTemplate, TemplateSetting } from './api';

export const TEMPLATE_ICONS = [
	'Shield',
	'Users',
	'Crown',
	'Star',
	'Lock',
	'UserCheck',
	'UserCog',
	'UserPlus',
	'Settings',
	'Key',
	'FileCheck',
	'Briefcase',
	'Hammer',
	'HardHat',
	'ClipboardCheck',
	'Eye',
	'Pencil'
] as const;

export type TemplateIconName = (typeof TEMPLATE_ICONS)[number];

export const DEFAULT_ICON: TemplateIconName = 'Users';

/** A template's icon; anything not in the list shows as the default. */
export function templateIcon(icon: string | null | undefined): TemplateIconName {
	return (TEMPLATE_ICONS as readonly string[]).includes(icon ?? '') ? (icon as TemplateIconName) : DEFAULT_ICON;
}

/** The owner template is the one whose name says "owner", in any letter case. */
export function isOwnerTemplate(template: Pick<PermissionTemplate, 'name'>): boolean {
	return template.name.toLowerCase().includes('owner');
}

export function cardDescription(template: Pick<PermissionTemplate, 'name' | 'description'>): string {
	if (template.description?.trim()) return template.description;
	return isOwnerTemplate(template) ? 'Full access over every module' : 'No description';
}

/** Whole per cent of `part` in `whole`, 0 when there is nothing to count. */
export function percentOf(part: number, whole: number): number {
	return whole > 0 ? Math.round((100 * part) / whole) : 0;
}

/** Share of the matrix rows in which the template's value is true. */
export function rowsPercent(rows: readonly MatrixRow[], templateId: string): number {
	const on = rows.filter((row) => row.templates.some((entry) => entry.templateId === templateId && entry.value)).length;
	return percentOf(on, rows.length);
}

/** Share of the project catalogue that an organisation-wide project template switches on. */
export function settingsPercent(settings: readonly TemplateSetting[], templateId: string, catalogueSize: number): number {
	const on = settings.filter((setting) => setting.permissionTemplateId === templateId && setting.value).length;
	return percentOf(on, catalogueSize);
}

export function percentText(percent: number): string {
	return `${percent}% of permissions enabled`;
}

/** After a save the matrix follows the template: in every row its value is whether that row is selected. */
export function withTemplateInRows(
	rows: readonly MatrixRow[],
	template: Pick<PermissionTemplate, 'id' | 'name'>,
	selected: readonly string[]
): MatrixRow[] {
	const on = new Set(selected);
	return rows.map((row) => {
		const entry = { templateId: template.id, templateName: template.name, value: on.has(row.id) };
		const present = row.templates.some((t) => t.templateId === template.id);
		return {
			...row,
			templates: present ? row.templates.map((t) => (t.templateId === template.id ? entry : t)) : [...row.templates, entry]
		};
	});
}

export function withoutTemplateInRows(rows: readonly MatrixRow[], templateId: string): MatrixRow[] {
	return rows.map((row) => ({ ...row, templates: row.templates.filter((t) => t.templateId !== templateId) }));
}

export function renamedInRows(rows: readonly MatrixRow[], templateId: string, name: string): MatrixRow[] {
	return rows.map((row) => ({
		...row,
		templates: row.templates.map((t) => (t.templateId === templateId ? { ...t, templateName: name } : t))
	}));
}

/** After a save an organisation-wide project template's settings are exactly its selected permissions. */
export function withTemplateSettings(settings: readonly TemplateSetting[], templateId: string, selected: readonly string[]): TemplateSetting[] {
	return [
		...settings.filter((setting) => setting.permissionTemplateId !== templateId),
		...selected.map((permissionId) => ({ id: `${templateId}-${permissionId}`, permissionTemplateId: templateId, permissionId, value: true }))
	];
}

export interface CatalogueGroup {
	category: string;
	entries: CatalogueEntry[];
}

function categoryName(category: string | null | undefined): string {
	const name = category?.trim() || 'General';
	return name.charAt(0).toUpperCase() + name.slice(1);
}

/** The catalogue by category ("General" when none), categories in order of first appearance. */
export function groupCatalogue(entries: readonly CatalogueEntry[]): CatalogueGroup[] {
	const groups = new Map<string, CatalogueEntry[]>();
	for (const entry of entries) {
		const name = categoryName(entry.category);
		const group = groups.get(name);
		if (group) group.push(entry);
		else groups.set(name, [entry]);
	}
	return [...groups].map(([category, grouped]) => ({ category, entries: grouped }));
}

export function permissionLabel(entry: Pick<CatalogueEntry, 'name' | 'description'>): string {
	return entry.description?.trim() ? entry.description : entry.name;
}

/** Toggle All: selects every id of the category unless all are selected already, then clears them. */
export function toggleAll(selected: readonly string[], categoryIds: readonly string[]): string[] {
	const current = new Set(selected);
	if (categoryIds.every((id) => current.has(id))) return selected.filter((id) => !categoryIds.includes(id));
	for (const id of categoryIds) current.add(id);
	return [...current];
}

/** First letters of the words of a name, at most two, upper case; "U" when there are none. */
export function nameInitials(name: string | null | undefined): string {
	const letters = (name ?? '')
		.split(/\s+/)
		.filter(Boolean)
		.map((word) => word[0]!)
		.slice(0, 2)
		.join('');
	return letters ? letters.toUpperCase() : 'U';
}

/** Users whose name, e-mail or organisation name holds the search text, ignoring case. */
export function searchUsers(users: readonly AssignmentRow[], search: string): AssignmentRow[] {
	const needle = search.trim().toLowerCase();
	if (!needle) return [...users];
	return users.filter((user) => [user.name, user.email, user.organisationName].some((value) => value?.toLowerCase().includes(needle)));
}

export interface UserGroup {
	organisation: string;
	users: AssignmentRow[];
}

/** Users under their organisation's name ("Unknown Organisation"), groups in order of first appearance. */
export function groupUsers(users: readonly AssignmentRow[]): UserGroup[] {
	const groups = new Map<string, AssignmentRow[]>();
	for (const user of users) {
		const organisation = user.organisationName?.trim() || 'Unknown Organisation';
		const group = groups.get(organisation);
		if (group) group.push(user);
		else groups.set(organisation, [user]);
	}
	return [...groups].map(([organisation, grouped]) => ({ organisation, users: grouped }));
}

const ID_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_';

/** A 21-character identifier over the URL-safe alphabet, from the cryptographic random source. */
export function clientId(): string {
	const bytes = crypto.getRandomValues(new Uint8Array(21));
	return Array.from(bytes, (byte) => ID_ALPHABET[byte & 63]).join('');
}
