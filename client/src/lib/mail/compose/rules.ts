/**
 * The composition form's rules that need no screen: recipient keys and the union of people and
 * groups, the checks of the form values, signature blocks, which templates are offered, pasted
 * images, attachment storage keys and icons, and the unsaved and autosave tests.
 */
import { localId } from '$lib/documents/upload/rules';
import type { ComposeGroup, ComposeOrganisation, ComposeUser, TextTemplate } from './api';

// ---------------------------------------------------------------------------------------------
// Form values

export interface LocalAttachment {
	attachmentType: 'local';
	name: string;
	size: number;
	type: string;
	key: string;
}
export interface MailReferenceAttachment {
	attachmentType: 'mail-reference';
	name: string;
	referenceMailId: string;
}
export interface DocumentReferenceAttachment {
	attachmentType: 'document-reference';
	name: string;
	size?: number;
	referenceDocumentId: string;
}
export type Attachment = LocalAttachment | MailReferenceAttachment | DocumentReferenceAttachment;

export interface MailFormValues {
	mailType: string;
	to: string[];
	cc: string[];
	response?: string;
	responseDate?: string;
	status?: string;
	subject: string;
	body: string;
	parentId?: string;
	isDraft: boolean;
	mailId?: string;
	customFields: Record<string, string>;
	attachments: Attachment[];
}

export function emptyForm(): MailFormValues {
	return { mailType: '', to: [], cc: [], subject: '', body: '', isDraft: false, customFields: {}, attachments: [] };
}

const asText = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);
const asTextList = (value: unknown): string[] => (Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === 'string') : []);

function asAttachment(value: unknown): Attachment | null {
	if (typeof value !== 'object' || value === null) return null;
	const entry = value as Record<string, unknown>;
	const name = typeof entry.name === 'string' ? entry.name : '';
	const size = typeof entry.size === 'number' ? entry.size : undefined;
	switch (entry.attachmentType) {
		case 'local':
			return typeof entry.key === 'string' && entry.key
				? { attachmentType: 'local', name, size: size ?? 0, type: typeof entry.type === 'string' ? entry.type : '', key: entry.key }
				: null;
		case 'mail-reference':
			return typeof entry.referenceMailId === 'string' && entry.referenceMailId
				? { attachmentType: 'mail-reference', name, referenceMailId: entry.referenceMailId }
				: null;
		case 'document-reference':
			return typeof entry.referenceDocumentId === 'string' && entry.referenceDocumentId
				? { attachmentType: 'document-reference', name, size, referenceDocumentId: entry.referenceDocumentId }
				: null;
		default:
			return null;
	}
}

/** The form as the service prepared it (a reply, a forward, a draft), over the empty form. */
export function formFrom(initial: Record<string, unknown> | null | undefined): MailFormValues {
	const form = emptyForm();
	if (!initial) return form;
	const custom: Record<string, string> = {};
	if (typeof initial.customFields === 'object' && initial.customFields !== null && !Array.isArray(initial.customFields)) {
		for (const [id, value] of Object.entries(initial.customFields)) if (value != null) custom[id] = String(value);
	}
	return {
		...form,
		mailType: asText(initial.mailType) ?? '',
		to: asTextList(initial.to),
		cc: asTextList(initial.cc),
		response: asText(initial.response),
		responseDate: asText(initial.responseDate),
		status: asText(initial.status),
		subject: typeof initial.subject === 'string' ? initial.subject : '',
		body: typeof initial.body === 'string' ? initial.body : '',
		parentId: asText(initial.parentId),
		isDraft: initial.isDraft === true,
		mailId: asText(initial.mailId),
		customFields: custom,
		attachments: Array.isArray(initial.attachments) ? initial.attachments.map(asAttachment).filter((a): a is Attachment => a !== null) : []
	};
}

export const MESSAGES = {
	mailType: 'Please select a mail type',
	to: 'At least one recipient is required',
	responseDate: 'Invalid date format. Must be YYYY-MM-DD or ISO8601',
	subjectRequired: 'Subject is required',
	subjectLength: 'Subject cannot exceed 200 characters'
} as const;

const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const DATE_TIME = /^(\d{4})-(\d{2})-(\d{2})T([01]\d|2[0-3]):[0-5]\d(:[0-5]\d(\.\d+)?)?(Z|[+-]([01]\d|2[0-3]):?[0-5]\d)?$/;

function realDay(year: string, month: string, day: string): boolean {
	const date = new Date(Date.UTC(Number(year), Number(month) - 1, Number(day)));
	return date.getUTCFullYear() === Number(year) && date.getUTCMonth() === Number(month) - 1 && date.getUTCDate() === Number(day);
}

/** A due date as the form takes it: a calendar day "YYYY-MM-DD" or an ISO 8601 date-time starting so. */
export function isDueDate(value: string): boolean {
	const match = DATE.exec(value) ?? DATE_TIME.exec(value);
	return match !== null && realDay(match[1]!, match[2]!, match[3]!);
}

/** The message of each field that breaks its rule; an empty record for a valid form. */
export function checkForm(values: MailFormValues): Record<string, string> {
	const errors: Record<string, string> = {};
	if (!values.mailType) errors.mailType = MESSAGES.mailType;
	if (values.to.length === 0) errors.to = MESSAGES.to;
	if (values.responseDate && !isDueDate(values.responseDate)) errors.responseDate = MESSAGES.responseDate;
	if (!values.subject.trim()) errors.subject = MESSAGES.subjectRequired;
	else if ([...values.subject].length > 200) errors.subject = MESSAGES.subjectLength;
	return errors;
}

// ---------------------------------------------------------------------------------------------
// Recipients

/** "email|organisationUserId" */
export function recipientKey(email: string, organisationUserId: string): string {
	return `${email}|${organisationUserId}`;
}

export function splitKey(key: string): { email: string; organisationUserId: string } {
	const bar = key.lastIndexOf('|');
	return bar < 0 ? { email: key, organisationUserId: '' } : { email: key.slice(0, bar), organisationUserId: key.slice(bar + 1) };
}

export interface FoundPerson {
	user: ComposeUser;
	organisation: string;
}

/** The person a key names: by membership id first, then by e-mail, across every organisation. */
export function findPerson(key: string, usersByOrg: readonly ComposeOrganisation[]): FoundPerson | null {
	const { email, organisationUserId } = splitKey(key);
	if (organisationUserId) {
		for (const org of usersByOrg) {
			const user = org.users.find((entry) => entry.organisationUserId === organisationUserId);
			if (user) return { user, organisation: org.name };
		}
	}
	const wanted = email.toLowerCase();
	if (wanted) {
		for (const org of usersByOrg) {
			const user = org.users.find((entry) => entry.email.toLowerCase() === wanted);
			if (user) return { user, organisation: org.name };
		}
	}
	return null;
}

export function personName(user: Pick<ComposeUser, 'firstName' | 'lastName' | 'email'>): string {
	return `${user.firstName} ${user.lastName}`.trim() || user.email;
}

/** A group member as the members request gives it. */
export interface MemberOfGroup {
	organisationUserId: string;
	user?: { email?: string | null } | null;
}

/** The keys of a group's members that have an e-mail. */
export function memberKeys(members: readonly MemberOfGroup[]): string[] {
	return members.filter((member) => member.user?.email).map((member) => recipientKey(member.user!.email!, member.organisationUserId));
}

/** The set union of the chosen people's keys and the keys of every member of every chosen group. */
export function recipientUnion(people: readonly string[], groupIds: readonly string[], members: ReadonlyMap<string, readonly string[]>): string[] {
	const keys = new Set<string>(people);
	for (const id of groupIds) for (const key of members.get(id) ?? []) keys.add(key);
	return [...keys];
}

/** The groups that match a search by name. */
export function groupsMatching(groups: readonly ComposeGroup[], search: string): ComposeGroup[] {
	const wanted = search.trim().toLowerCase();
	return wanted ? groups.filter((group) => group.name.toLowerCase().includes(wanted)) : [...groups];
}

// ---------------------------------------------------------------------------------------------
// Templates and signatures

/** Templates offered for a mail type: those for every type, or naming it (all when no type is chosen). */
export function templatesFor(templates: readonly TextTemplate[], mailTypeId: string): TextTemplate[] {
	if (!mailTypeId) return [...templates];
	return templates.filter((template) => !template.mailTypeIds || template.mailTypeIds.length === 0 || template.mailTypeIds.includes(mailTypeId));
}

export function scopeLabel(template: Pick<TextTemplate, 'userId' | 'projectId' | 'organisationId'>): 'User' | 'Project' | 'Organisation' | 'Unknown' {
	if (template.userId) return 'User';
	if (template.projectId) return 'Project';
	if (template.organisationId) return 'Organisation';
	return 'Unknown';
}

const SIG_START = 'mail-sig-start-';
const SIG_END = 'mail-sig-end-';

function hasClassPrefix(element: Element, prefix: string): boolean {
	return element.tagName === 'P' && Array.from(element.classList).some((name) => name.startsWith(prefix));
}

function isBlankParagraph(element: Element): boolean {
	return element.tagName === 'P' && !element.getAttribute('class') && !element.textContent?.trim() && !element.querySelector('img');
}

/**
 * The message with every signature block removed (from a start paragraph to the next end
 * paragraph) and the new signature appended after one empty paragraph, between its markers.
 */
export function withSignature(html: string, signature: { id: string; content: string }): string {
	const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
	const body = doc.body;
	let inBlock = false;
	for (const element of Array.from(body.children)) {
		if (!inBlock && hasClassPrefix(element, SIG_START)) inBlock = true;
		if (inBlock) {
			const ends = hasClassPrefix(element, SIG_END);
			element.remove();
			if (ends) inBlock = false;
		}
	}
	// blank lines left at the end by an earlier signature do not pile up
	while (body.lastElementChild && isBlankParagraph(body.lastElementChild)) body.lastElementChild.remove();
	const id = signature.id.replace(/-/g, '');
	return `${body.innerHTML}<p></p><p class="${SIG_START}${id}"></p>${signature.content}<p class="${SIG_END}${id}"></p>`;
}

/** How many signature blocks a message holds. */
export function signatureBlocks(html: string): number {
	const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
	return Array.from(doc.body.children).filter((element) => hasClassPrefix(element, SIG_START)).length;
}

/** The text of rich text, without its tags. */
export function plainText(html: string): string {
	if (!html) return '';
	const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
	return doc.body.textContent ?? '';
}

// ---------------------------------------------------------------------------------------------
// Pasted images and attachments

export const MAX_IMAGE_BYTES = 5 * 1024 * 1024;

/** The alert for a pasted image over the limit, or null when it may be uploaded. */
export function pastedImageRefusal(size: number): string | null {
	if (size <= MAX_IMAGE_BYTES) return null;
	return `Image too large! File size: ${(size / 1024 / 1024).toFixed(4)} MB. Maximum allowed: 5 MB`;
}

/** "mail-attachments/<21-character id>.<text after the name's last dot>" */
export function attachmentKey(fileName: string, id: string = localId()): string {
	const dot = fileName.lastIndexOf('.');
	const extension = dot >= 0 ? fileName.slice(dot + 1).replace(/[^A-Za-z0-9]/g, '') : '';
	return extension ? `mail-attachments/${id}.${extension}` : `mail-attachments/${id}`;
}

export type FileKind = 'document' | 'spreadsheet' | 'image' | 'code' | 'archive' | 'audio' | 'video' | 'file';

const KINDS: Record<Exclude<FileKind, 'file'>, string[]> = {
	document: ['pdf', 'doc', 'docx', 'txt', 'rtf'],
	spreadsheet: ['xls', 'xlsx', 'csv'],
	image: ['jpg', 'jpeg', 'png', 'gif', 'svg', 'webp'],
	code: ['json', 'js', 'ts', 'html', 'css'],
	archive: ['zip', 'rar', '7z', 'tar', 'gz'],
	audio: ['mp3', 'wav', 'ogg'],
	video: ['mp4', 'avi', 'mov', 'wmv']
};

export function fileKind(name: string): FileKind {
	const dot = name.lastIndexOf('.');
	const extension = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
	for (const [kind, extensions] of Object.entries(KINDS)) if (extensions.includes(extension)) return kind as FileKind;
	return 'file';
}

// ---------------------------------------------------------------------------------------------
// Unsaved changes and autosave

/** What the unsaved test compares: the fields a person fills, the message as text. */
export function snapshot(values: MailFormValues): string {
	return JSON.stringify({
		mailType: values.mailType,
		to: [...values.to].sort(),
		cc: [...values.cc].sort(),
		subject: values.subject,
		responseDate: values.responseDate ?? '',
		status: values.status ?? '',
		text: plainText(values.body).trim(),
		attachments: values.attachments.map((a) =>
			a.attachmentType === 'local' ? a.key : a.attachmentType === 'mail-reference' ? `m:${a.referenceMailId}` : `d:${a.referenceDocumentId}`
		)
	});
}

function anythingSet(values: MailFormValues): boolean {
	return (
		!!values.mailType ||
		values.to.length > 0 ||
		values.cc.length > 0 ||
		!!values.subject ||
		!!values.responseDate ||
		!!values.status ||
		plainText(values.body).trim() !== '' ||
		values.attachments.length > 0
	);
}

export function hasUnsavedChanges(values: MailFormValues, saved: string): boolean {
	return anythingSet(values) && snapshot(values) !== saved;
}

/** Whether the autosave tick saves: a complete enough form, and for an edited draft something beyond the basics. */
export function shouldAutosave(values: MailFormValues, state: { submitting: boolean; editing: boolean }): boolean {
	if (state.submitting || !values.mailType || values.to.length === 0 || !values.subject.trim()) return false;
	return (
		!state.editing ||
		values.cc.length > 0 ||
		!!values.responseDate ||
		!!values.status ||
		plainText(values.body).trim() !== '' ||
		values.attachments.length > 0
	);
}

/** "<DDMMYY> <mail id> <subject or Mail> - Attachments.zip" */
export function attachmentsZipName(today: Date, mailId: string, subject: string | null | undefined): string {
	const two = (value: number) => String(value).padStart(2, '0');
	const stamp = `${two(today.getDate())}${two(today.getMonth() + 1)}${two(today.getFullYear() % 100)}`;
	return `${stamp} ${mailId} ${subject?.trim() || 'Mail'} - Attachments.zip`;
}
