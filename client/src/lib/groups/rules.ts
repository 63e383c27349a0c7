/** Rules of the distribution-group screen: names, the add-members choices and the card texts. */
import type { DistributionGroup, OrganisationUser, UsersOfOrganisation } from './api';

interface Person {
	firstName?: string | null;
	lastName?: string | null;
	email?: string | null;
}

/** First and last name; the e-mail when there is no name; "Unknown User" without either. */
export function personName(person: Person): string {
	const name = [person.firstName?.trim(), person.lastName?.trim()].filter(Boolean).join(' ');
	return name || person.email?.trim() || 'Unknown User';
}

export function personInitials(person: Person): string {
	const first = person.firstName?.trim()?.[0];
	const last = person.lastName?.trim()?.[0];
	if (first || last) return `${first ?? ''}${last ?? ''}`.toUpperCase();
	return 'QX';
}

export interface CandidateGroup {
	organisation: string;
	users: OrganisationUser[];
}

/**
 * The people who can still be added to a group: the project's people by organisation, less the
 * group's members, matching the search text; organisations left empty are dropped.
 */
export function candidates(usersByOrg: readonly UsersOfOrganisation[], group: Pick<DistributionGroup, 'members'>, search = ''): CandidateGroup[] {
	const inGroup = new Set(group.members.map((member) => member.organisationUserId));
	const needle = search.trim().toLowerCase();
	return usersByOrg
		.map((organisation) => ({
			organisation: organisation.name?.trim() || 'Unknown Organisation',
			users: organisation.users.filter(
				(user) =>
					!inGroup.has(user.organisationUserId) &&
					(!needle || [personName(user), user.email, organisation.name].some((value) => value?.toLowerCase().includes(needle)))
			)
		}))
		.filter((organisation) => organisation.users.length > 0);
}

/** The shown count: the service's count, else the members it listed. */
export function memberCount(group: Pick<DistributionGroup, 'memberCount' | 'members'>): number {
	return group.memberCount ?? group.members.length;
}

const CREATED = new Intl.DateTimeFormat('en-US', { month: 'short', day: 'numeric', year: 'numeric' });

/** "Created Mar 5, 2025"; nothing for a missing or unreadable date. */
export function createdText(dateCreated: string | null | undefined): string {
	if (!dateCreated) return '';
	const date = new Date(dateCreated);
	return Number.isNaN(date.getTime()) ? '' : `Created ${CREATED.format(date)}`;
}

/** Up to three member chips, then how many more there are. */
export function chips<T>(members: readonly T[], shown = 3): { chips: T[]; more: number } {
	return { chips: members.slice(0, shown), more: Math.max(0, members.length - shown) };
}
