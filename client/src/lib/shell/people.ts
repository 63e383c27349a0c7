interface Named {
	firstName?: string | null;
	lastName?: string | null;
}

export function fullName({ firstName, lastName }: Named): string {
	const parts = [firstName?.trim(), lastName?.trim()].filter((part): part is string => !!part);
	return parts.length ? parts.join(' ') : 'Guest';
}

export function initials({ firstName, lastName }: Named): string {
	const first = firstName?.trim()?.[0];
	const last = lastName?.trim()?.[0];
	if (first && last) return (first + last).toUpperCase();
	if (first || last) return (first ?? last)!.toUpperCase();
	return 'QX';
}
