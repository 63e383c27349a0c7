import type { ShellIconName } from './components/Icon.svelte';

export type ToolScope = 'personal' | 'organisation' | 'project';

export interface ToolSettingsEntry {
	title: string;
	description: string;
	icon: ShellIconName;
	/** Absent while the module's settings page does not exist yet. */
	href?: string;
}

interface ToolModule {
	title: string;
	icon: ShellIconName;
	/** The page below the scope's tools address, per scope; absent where the scope has none yet. */
	paths: Partial<Record<ToolScope, string>>;
	descriptions: Record<ToolScope, string>;
}

const MODULES: ToolModule[] = [
	{
		title: 'Document Settings',
		icon: 'documents',
		paths: { personal: '/documents', organisation: '/document-templates', project: '/document-templates' },
		descriptions: {
			personal: 'Your document viewing and editing preferences.',
			organisation: 'Document types, statuses and disciplines that projects can use.',
			project: "This project's document types, statuses and disciplines, and which of the organisation's are active."
		}
	},
	{
		title: 'Mail Settings',
		icon: 'mail',
		paths: { personal: '/mail', organisation: '/mail-templates', project: '/mail-templates' },
		descriptions: {
			personal: 'Signatures and personal text templates.',
			organisation: 'Mail types, statuses, responses and text templates.',
			project: "This project's mail types, statuses and responses."
		}
	},
	{
		title: 'Contract Settings',
		icon: 'contracts',
		paths: {},
		descriptions: {
			personal: 'Approval workflow and notification preferences.',
			organisation: 'Contract types, statuses, tax rates and workflow templates.',
			project: "This project's contract types, statuses and workflows."
		}
	},
	{
		title: 'Procurement Settings',
		icon: 'procurement',
		paths: {},
		descriptions: {
			personal: 'Approval limits and vendor preferences.',
			organisation: 'Procurement statuses and categories.',
			project: "This project's procurement statuses and categories."
		}
	}
];

const DESCRIPTIONS: Record<ToolScope, string> = {
	personal: 'Your personal settings for each tool.',
	organisation: "The lists each tool offers across the organisation's projects.",
	project: 'The lists each tool offers in this project.'
};

/** The cards of a scope's tools page; `base` is the scope's tools address, such as "/org1/p1/tools". */
export function toolSettingsFor(scope: ToolScope, base: string): { description: string; items: ToolSettingsEntry[] } {
	return {
		description: DESCRIPTIONS[scope],
		items: MODULES.map((module) => {
			const path = module.paths[scope];
			return {
				title: module.title,
				icon: module.icon,
				description: module.descriptions[scope],
				...(path ? { href: base + path } : {})
			};
		})
	};
}
