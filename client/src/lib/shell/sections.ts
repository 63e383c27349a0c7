import type { ShellIconName } from './components/Icon.svelte';

export interface Section {
	title: string;
	noun: string;
	icon: ShellIconName;
}

const PROJECT_SECTIONS: Record<string, Section> = {
	directory: { title: 'Directory', noun: 'people', icon: 'directory' },
	mail: { title: 'Mail', noun: 'mail', icon: 'mail' },
	chat: { title: 'AI Chat', noun: 'conversations', icon: 'chat' },
	documents: { title: 'Documents', noun: 'documents', icon: 'documents' },
	procurement: { title: 'Procurement', noun: 'packages', icon: 'procurement' },
	contracts: { title: 'Contracts', noun: 'contracts', icon: 'contracts' },
	settings: { title: 'Project Settings', noun: 'settings', icon: 'settings' },
	tools: { title: 'Tools', noun: 'tool settings', icon: 'tools' },
	permissions: { title: 'Permissions', noun: 'permission templates', icon: 'permissions' }
};

/** The module a project address belongs to, by its first segment; null for an unknown one. */
export function projectSection(rest: string): Section | null {
	const first = rest.split('/')[0] ?? '';
	return Object.prototype.hasOwnProperty.call(PROJECT_SECTIONS, first) ? PROJECT_SECTIONS[first]! : null;
}

export const ORGANISATION_SECTIONS: Record<string, Section> = {
	directory: { title: 'Directory', noun: 'people', icon: 'directory' },
	documents: { title: 'Documents', noun: 'documents', icon: 'documents' },
	templates: { title: 'Document Templates', noun: 'templates', icon: 'documents' },
	tenders: { title: 'Tenders', noun: 'tenders', icon: 'tenders' },
	settings: { title: 'Organisation Settings', noun: 'settings', icon: 'settings' },
	tools: { title: 'Tools', noun: 'tool settings', icon: 'tools' },
	permissions: { title: 'Permissions', noun: 'permission templates', icon: 'permissions' },
	'user-applications': { title: 'User Applications', noun: 'applications', icon: 'applications' }
};
