/**
 * The three lists of document configuration (types, statuses, disciplines) and every text the
 * configuration pages show about them, in one place so the dialogs, cards and toasts agree.
 */
import { STATUS_STYLES, type StatusStyle } from '../api';

export const CONFIG_KINDS = ['type', 'status', 'discipline'] as const;
export type ConfigKind = (typeof CONFIG_KINDS)[number];

/** Where a list is kept: the organisation's own page, or a project's. */
export type ConfigScope = 'organisation' | 'project';

export { STATUS_STYLES, type StatusStyle };

export const STATUS_STYLE_LABELS: Record<StatusStyle, string> = {
	default: 'Default',
	secondary: 'Secondary',
	destructive: 'Destructive',
	warning: 'Warning',
	success: 'Success',
	outline: 'Outline'
};

interface KindWords {
	/** "document type" */
	noun: string;
	/** "document types" */
	plural: string;
	/** "Document Type" */
	title: string;
	/** "Document Types" */
	titlePlural: string;
	/** The name field's placeholder. */
	placeholder: string;
}

const WORDS: Record<ConfigKind, KindWords> = {
	type: { noun: 'document type', plural: 'document types', title: 'Document Type', titlePlural: 'Document Types', placeholder: 'Type name' },
	status: {
		noun: 'document status',
		plural: 'document statuses',
		title: 'Document Status',
		titlePlural: 'Document Statuses',
		placeholder: 'Status name'
	},
	discipline: {
		noun: 'document discipline',
		plural: 'document disciplines',
		title: 'Document Discipline',
		titlePlural: 'Document Disciplines',
		placeholder: 'Discipline name'
	}
};

const capital = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function kindWords(kind: ConfigKind): KindWords {
	return WORDS[kind];
}

/** The texts of one list's dialogs, confirmations and toasts. */
export function kindTexts(kind: ConfigKind, scope: ConfigScope) {
	const { noun, plural, title, titlePlural, placeholder } = WORDS[kind];
	return {
		heading: titlePlural,
		placeholder,
		addTitle: `Add ${title}`,
		addDescription: `Create a new ${noun} template for ${scope === 'organisation' ? 'your organisation' : 'this project'}`,
		editTitle: `Edit ${title}`,
		editDescription: `Make changes to the ${noun}`,
		deleteTitle: `Delete ${title}`,
		deleteQuestion: `Are you sure you want to delete this ${noun}? This action cannot be undone.`,
		empty: `No ${plural} yet`,
		added: `${capital(noun)} added successfully`,
		updated: `${capital(noun)} updated successfully`,
		deleted: `${capital(noun)} deleted successfully`,
		addFailed: `Failed to add ${noun}`,
		updateFailed: `Failed to update ${noun}`,
		deleteFailed: `Failed to delete ${noun}`,
		defaultsCreated: `Default ${plural} created successfully`,
		defaultsFailed: `Failed to create default ${plural}`,
		activated: `${capital(noun)} activated for this project`,
		deactivated: `${capital(noun)} deactivated for this project`,
		activationFailed: `Failed to update ${noun} activation`,
		allDone: (active: boolean) => `All ${plural} ${active ? 'activated' : 'deactivated'} for this project`,
		allFailed: (active: boolean) => `Failed to ${active ? 'activate' : 'deactivate'} all ${plural}`
	};
}

/** A badge style from free text; anything unknown is "default". */
export function asStatusStyle(value: string | null | undefined): StatusStyle {
	return (STATUS_STYLES as readonly string[]).includes(value ?? '') ? (value as StatusStyle) : 'default';
}
