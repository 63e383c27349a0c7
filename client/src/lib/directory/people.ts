/** How people are named and shown across the directory screens. */

interface Named {
	firstName?: string | null;
	lastName?: string | null;
}

/** First and last name joined by a blank; "Unknown" when neither is known. */
export function personName({ firstName, lastName }: Named): string {
	const parts = [firstName?.trim(), lastName?.trim()].filter((part): part is string => !!part);
	return parts.length ? parts.join(' ') : 'Unknown';
}

/** The first letters of first and last name in upper case, the one that exists, else "QX". */
export function personInitials({ firstName, lastName }: Named): string {
	const first = firstName?.trim()?.[0] ?? '';
	const last = lastName?.trim()?.[0] ?? '';
	return (first + last).toUpperCase() || 'QX';
}

/** The name the search box of a people table matches: full name, e-mail, first and last name. */
export function matchesPerson(person: Named & { email?: string | null }, search: string): boolean {
	const needle = search.trim().toLowerCase();
	if (!needle) return true;
	return [personName(person), person.email, person.firstName, person.lastName].some((value) => !!value && value.toLowerCase().includes(needle));
}

/** "3 members", "1 member": a noun takes an "s" unless the count is 1. */
export function plural(count: number, noun: string): string {
	return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

/** Badge under the organisation of a project member whose membership is not settled. */
export function membershipBadge(status: string | null | undefined): string | null {
	if (status === 'pending') return 'Pending Org Approval';
	if (status === 'unaffiliated') return 'Unaffiliated';
	return null;
}
