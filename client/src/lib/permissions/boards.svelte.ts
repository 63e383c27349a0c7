/**
 * Page state of the permission screens: local copies of the loaded templates, matrix rows, project
 * template settings and user assignments, each patched from the answer of a successful call rather
 * than reloaded.
 */
import type { AssignmentRow, MatrixRow, PermissionTemplate, TemplateSetting } from './api';
import { renamedInRows, rowsPercent, settingsPercent, withTemplateInRows, withTemplateSettings, withoutTemplateInRows } from './rules';

function upsert(list: readonly PermissionTemplate[], template: PermissionTemplate): PermissionTemplate[] {
	return list.some((t) => t.id === template.id) ? list.map((t) => (t.id === template.id ? template : t)) : [...list, template];
}

/** Templates whose percentages come from the permission matrix rows (organisation templates, a project's templates). */
export class TemplateBoard {
	templates = $state<PermissionTemplate[]>([]);
	rows = $state.raw<MatrixRow[]>([]);
	/** A project's own list: saving keeps each template's base flag, new ones are not base. */
	readonly keepsBaseFlag: boolean;

	constructor(templates: PermissionTemplate[], rows: MatrixRow[], keepsBaseFlag = false) {
		this.templates = templates;
		this.rows = rows;
		this.keepsBaseFlag = keepsBaseFlag;
	}

	percent(templateId: string): number {
		return rowsPercent(this.rows, templateId);
	}

	saved(template: PermissionTemplate): void {
		const before = this.templates.find((t) => t.id === template.id);
		const kept = this.keepsBaseFlag ? { ...template, isBaseTemplate: before?.isBaseTemplate ?? false } : template;
		this.templates = upsert(this.templates, kept);
		if (template.selectedPermissions) this.rows = withTemplateInRows(this.rows, template, template.selectedPermissions);
	}

	renamed(templateId: string, name: string): void {
		this.templates = this.templates.map((t) => (t.id === templateId ? { ...t, name } : t));
		this.rows = renamedInRows(this.rows, templateId, name);
	}

	removed(templateId: string): void {
		this.templates = this.templates.filter((t) => t.id !== templateId);
		this.rows = withoutTemplateInRows(this.rows, templateId);
	}
}

/** Organisation-wide project templates, whose percentages count their settings against the project catalogue. */
export class ProjectTemplateBoard {
	templates = $state<PermissionTemplate[]>([]);
	settings = $state.raw<TemplateSetting[]>([]);
	readonly catalogueSize: number;

	constructor(templates: PermissionTemplate[], settings: TemplateSetting[], catalogueSize: number) {
		this.templates = templates;
		this.settings = settings;
		this.catalogueSize = catalogueSize;
	}

	percent(templateId: string): number {
		return settingsPercent(this.settings, templateId, this.catalogueSize);
	}

	saved(template: PermissionTemplate): void {
		this.templates = upsert(this.templates, template);
		if (template.selectedPermissions) this.settings = withTemplateSettings(this.settings, template.id, template.selectedPermissions);
	}

	renamed(templateId: string, name: string): void {
		this.templates = this.templates.map((t) => (t.id === templateId ? { ...t, name } : t));
	}

	removed(templateId: string): void {
		this.templates = this.templates.filter((t) => t.id !== templateId);
		this.settings = this.settings.filter((setting) => setting.permissionTemplateId !== templateId);
	}
}

/** The users of the "User Template Assignments" table. */
export class AssignmentBoard {
	users = $state.raw<AssignmentRow[]>([]);

	constructor(users: AssignmentRow[]) {
		this.users = users;
	}

	assigned(userId: string, template: Pick<PermissionTemplate, 'id' | 'name'> | null): void {
		this.users = this.users.map((user) =>
			user.id === userId ? { ...user, currentTemplateId: template?.id ?? null, currentTemplateName: template?.name ?? null } : user
		);
	}

	renamed(templateId: string, name: string): void {
		this.users = this.users.map((user) => (user.currentTemplateId === templateId ? { ...user, currentTemplateName: name } : user));
	}

	/** A deleted template's holders are left without one, as the service leaves them. */
	removed(templateId: string): void {
		this.users = this.users.map((user) =>
			user.currentTemplateId === templateId ? { ...user, currentTemplateId: null, currentTemplateName: null } : user
		);
	}
}
