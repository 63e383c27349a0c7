/** The transmittals register's small display rules. */

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/**
 * A mail's date under its number: DD-Mon-YYYY (05-Mar-2026), in the viewer's own calendar. A date
 * that is missing or unreadable shows today's.
 */
export function formatTransmittalDate(value: string | null | undefined, today: Date = new Date()): string {
	const parsed = value ? new Date(value) : null;
	const date = parsed && !Number.isNaN(parsed.getTime()) ? parsed : today;
	return `${String(date.getDate()).padStart(2, '0')}-${MONTHS[date.getMonth()]}-${date.getFullYear()}`;
}

/** The mail-type filter's label: "All Mail Types", the one type's name, or "N selected". */
export function mailTypeFilterLabel(selected: readonly string[], types: readonly { id: string; name: string }[]): string {
	if (!selected.length) return 'All Mail Types';
	if (selected.length === 1) return types.find((type) => type.id === selected[0])?.name ?? '1 selected';
	return `${selected.length} selected`;
}

/** The page address after a filter change: `organisation` and `mailTypes` set, or removed when empty. */
export function transmittalsSearch(current: URLSearchParams, change: { organisation?: string; mailTypes?: readonly string[] }): string {
	const next = new URLSearchParams(current);
	if (change.organisation !== undefined) {
		if (change.organisation) next.set('organisation', change.organisation);
		else next.delete('organisation');
	}
	if (change.mailTypes !== undefined) {
		if (change.mailTypes.length) next.set('mailTypes', change.mailTypes.join(','));
		else next.delete('mailTypes');
	}
	// Ids never hold a comma, so the list stays readable in the address.
	const encoded = next.toString().replace(/%2C/gi, ',');
	return encoded ? `?${encoded}` : '';
}
