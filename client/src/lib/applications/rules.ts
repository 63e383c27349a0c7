/** Texts of the user applications screen, from an application as administrators see it. */
import type { ReviewedApplication } from './api';

function joined(first: string | null | undefined, last: string | null | undefined): string {
	return [first?.trim(), last?.trim()].filter(Boolean).join(' ');
}

/** The applicant: name, else e-mail, else "Unknown User". */
export function applicantName(application: ReviewedApplication): string {
	return joined(application.userFirstName, application.userLastName) || application.userEmail?.trim() || 'Unknown User';
}

export function fromProjectAdmin(application: ReviewedApplication): boolean {
	return !!application.initiatedByUserId;
}

export function sourceLabel(application: ReviewedApplication): string {
	return fromProjectAdmin(application) ? 'Project Admin' : 'User Request';
}

export function initiatorName(application: ReviewedApplication): string {
	return joined(application.initiatorFirstName, application.initiatorLastName) || 'a project administrator';
}

const STATUS: Record<string, string> = { pending: 'Pending', approved: 'Approved', rejected: 'Rejected' };

export function statusLabel(status: string): string {
	return STATUS[status] ?? status;
}

export function isPending(application: ReviewedApplication): boolean {
	return application.status === 'pending';
}

function projectPhrase(application: ReviewedApplication): string {
	return application.projectName?.trim() ? `project "${application.projectName.trim()}"` : 'a project';
}

/** The approve dialog's note on a request raised by a project administrator. */
export function approveNote(application: ReviewedApplication): string {
	return `This user was added to ${projectPhrase(application)} by ${initiatorName(application)}. They already have project access and are awaiting organisation membership approval.`;
}

/** The reject dialog's note on a request raised by a project administrator. */
export function rejectNote(application: ReviewedApplication): string {
	return `This user was added to ${projectPhrase(application)} by ${initiatorName(application)}. Rejecting will mark them as "unaffiliated" with your organisation, but they will retain their project access.`;
}
