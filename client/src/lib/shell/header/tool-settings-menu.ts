/**
 * The header's tool settings menu: shown on the pages of the tools that have settings at three
 * levels, with one entry per level.
 */
export interface ToolSettingsMenuEntry {
	label: 'User Settings' | 'Project Settings' | 'Organisation Settings';
	href: string;
	disabled: boolean;
}

const TOOLS: { ending: string; user: string; tool: string }[] = [
	{ ending: '/mail/create', user: '/settings/tools/mail', tool: 'mail-templates' },
	{ ending: '/documents/register', user: '/settings/tools/documents', tool: 'document-templates' },
	{ ending: '/procurement/create', user: '/settings/tools/procurement', tool: 'procurement' }
];

export function toolSettingsMenu(input: {
	pathname: string;
	organisationId?: string;
	projectId?: string;
	isHostOrganisation?: boolean;
}): ToolSettingsMenuEntry[] | null {
	const path = input.pathname.replace(/\/+$/, '');
	const tool = TOOLS.find((entry) => path.endsWith(entry.ending));
	if (!tool) return null;
	const locked = input.isHostOrganisation !== true;
	const entries: ToolSettingsMenuEntry[] = [{ label: 'User Settings', href: tool.user, disabled: false }];
	if (input.organisationId && input.projectId) {
		entries.push({ label: 'Project Settings', href: `/${input.organisationId}/${input.projectId}/tools/${tool.tool}`, disabled: locked });
	}
	if (input.organisationId) {
		entries.push({ label: 'Organisation Settings', href: `/${input.organisationId}/tools/${tool.tool}`, disabled: locked });
	}
	return entries;
}
