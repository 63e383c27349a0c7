/**
 * The words and rules the mail configuration pages share: every text of the four kinds' dialogs,
 * confirmations and toasts, the prefix input, the switch-all outcome and the default-signature
 * request, kept here so the pages agree and the rules can be tested without a page.
 */
import type { SwitchAllOutcome } from '$lib/documents/config/activation';
import type { ActivatableKind, MailConfigKind, Signature, SignatureDraft, StatusStyle } from './api';

/** The longest mail prefix, of a type and of an organisation. */
export const PREFIX_MAX = 8;

/** A prefix as typed: upper case, at most eight characters. */
export function prefixInput(typed: string): string {
	return typed.toUpperCase().slice(0, PREFIX_MAX);
}

/** Rich text with nothing to show: no words and no image. */
export function isBlankRichText(html: string): boolean {
	return (
		!/<img\b/i.test(html) &&
		!html
			.replace(/<[^>]*>/g, '')
			.replace(/&nbsp;/g, ' ')
			.trim()
	);
}

export const STATUS_STYLE_LABELS: Record<StatusStyle, string> = {
	default: 'Default',
	secondary: 'Secondary',
	destructive: 'Destructive',
	warning: 'Warning',
	success: 'Success',
	outline: 'Outline'
};

export const FIELD_TYPE_LABELS = { text: 'Text', number: 'Number', currency: 'Currency', date: 'Date' } as const;

interface KindWords {
	noun: string;
	plural: string;
	title: string;
	titlePlural: string;
}

const WORDS: Record<MailConfigKind, KindWords> = {
	type: { noun: 'mail type', plural: 'mail types', title: 'Mail Type', titlePlural: 'Mail Types' },
	status: { noun: 'mail status', plural: 'mail statuses', title: 'Mail Status', titlePlural: 'Mail Statuses' },
	response: { noun: 'mail response', plural: 'mail responses', title: 'Mail Response', titlePlural: 'Mail Responses' },
	template: { noun: 'text template', plural: 'text templates', title: 'Text Template', titlePlural: 'Text Templates' }
};

const capital = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

/** The texts of one kind's card, dialogs, confirmation and toasts. */
export function kindTexts(kind: MailConfigKind, scope: 'organisation' | 'project') {
	const { noun, plural, title, titlePlural } = WORDS[kind];
	return {
		heading: titlePlural,
		noun,
		plural,
		addTitle: `Add ${title}`,
		addDescription: `Add a new ${noun} for this ${scope}.`,
		editTitle: `Edit ${title}`,
		editDescription: `Update this ${noun}.`,
		deleteTitle: `Delete ${title}`,
		deleteQuestion: `Are you sure you want to delete this ${noun}? This action cannot be undone.`,
		empty: `No ${plural} yet`,
		added: `${capital(noun)} added successfully`,
		// A type's new prefix only applies to mail numbered from now on.
		updated: kind === 'type' ? 'Mail type updated successfully for all future mail items' : `${capital(noun)} updated successfully`,
		deleted: `${capital(noun)} deleted successfully`,
		addFailed: `Failed to add ${noun}`,
		updateFailed: `Failed to update ${noun}`,
		deleteFailed: `Failed to delete ${noun}`,
		defaultsCreated: `Default ${plural} created successfully`,
		defaultsFailed: `Failed to create default ${plural}`,
		activated: `${capital(noun)} activated for this project`,
		deactivated: `${capital(noun)} deactivated for this project`,
		activationFailed: `Failed to update ${noun} activation`
	};
}

/** The database constraint the service names when a type still numbers mail items. */
const TYPE_IN_USE = 'mail_item_mail_type_id_mail_type_id_fk';
export const TYPE_IN_USE_TEXT = 'Cannot delete mail type as it is currently being used by existing mail items';

/** The toast of a failed deletion: the friendly refusal for a type in use, else the service's text. */
export function deleteFailureText(kind: MailConfigKind, error: string | undefined): string {
	if (kind === 'type' && error?.includes(TYPE_IN_USE)) return TYPE_IN_USE_TEXT;
	return error?.trim() || kindTexts(kind, 'organisation').deleteFailed;
}

/**
 * The toast after "Activate All" or "Deactivate All": every request succeeded (or none was needed),
 * or how many failed.
 */
export function switchAllText(kind: ActivatableKind, wanted: boolean, outcome: SwitchAllOutcome): { kind: 'success' | 'error'; text: string } {
	const { plural } = WORDS[kind];
	const verb = wanted ? 'activate' : 'deactivate';
	if (!outcome.failures.length) return { kind: 'success', text: `All ${plural} ${verb}d for this project` };
	return { kind: 'error', text: `Failed to ${verb} ${outcome.failures.length} ${plural}` };
}

export type DefaultSlot = 'New' | 'Reply' | 'Forward';
export const DEFAULT_SLOTS: readonly DefaultSlot[] = ['New', 'Reply', 'Forward'];
const SLOT_FLAG = { New: 'isDefaultNew', Reply: 'isDefaultReply', Forward: 'isDefaultForward' } as const;

/** The signature a default picker shows: the one whose flag is set. */
export function defaultSignature(signatures: readonly Signature[], slot: DefaultSlot): Signature | undefined {
	return signatures.find((signature) => signature[SLOT_FLAG[slot]]);
}

/**
 * The PUT that makes a signature the default of one slot: all its fields, that flag set and its
 * other flags as they were. Null when the signature is not in the list.
 */
export function defaultSignatureDraft(signatures: readonly Signature[], id: string, slot: DefaultSlot): SignatureDraft | null {
	const chosen = signatures.find((signature) => signature.id === id);
	if (!chosen) return null;
	return {
		name: chosen.name,
		description: chosen.description ?? '',
		content: chosen.content,
		isDefaultNew: chosen.isDefaultNew,
		isDefaultReply: chosen.isDefaultReply,
		isDefaultForward: chosen.isDefaultForward,
		[SLOT_FLAG[slot]]: true
	};
}

/** A count of a map shown beside a type after a local change: never below zero. */
export function shiftedCount(counts: Record<string, number>, typeId: string, by: number): Record<string, number> {
	return { ...counts, [typeId]: Math.max(0, (counts[typeId] ?? 0) + by) };
}
