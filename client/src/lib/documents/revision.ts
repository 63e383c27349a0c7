/**
 * The revision proposed when a document is superseded.
 *
 * - digits: the number plus one ("9" → "10", "09" → "10");
 * - capital letters: an odometer over A–Z, the last letter carrying ("AZ" → "BA", "ZZ" → "AAA");
 * - digits then capital letters: exactly "Z" moves the number on ("1Z" → "2A"); other letters
 *   count like the odometer and the number stays ("1A" → "1B", "1AZ" → "1BA", "1ZZ" → "1AAA");
 * - anything else, the empty revision included: the revision followed by "A" ("P1" → "P1A").
 */
export function nextRevision(revision: string): string {
	if (/^\d+$/.test(revision)) return (BigInt(revision) + 1n).toString();
	if (/^[A-Z]+$/.test(revision)) return nextLetters(revision);
	const mixed = /^(\d+)([A-Z]+)$/.exec(revision);
	if (mixed) {
		const digits = mixed[1] ?? '';
		const letters = mixed[2] ?? '';
		if (letters === 'Z') return `${(BigInt(digits) + 1n).toString()}A`;
		return digits + nextLetters(letters);
	}
	return `${revision}A`;
}

/** Capital letters counted like an odometer: "A" → "B", "Z" → "AA", "AZ" → "BA". */
function nextLetters(letters: string): string {
	const chars = letters.split('');
	for (let i = chars.length - 1; i >= 0; i--) {
		const letter = chars[i] ?? 'A';
		if (letter !== 'Z') {
			chars[i] = String.fromCharCode(letter.charCodeAt(0) + 1);
			return chars.join('');
		}
		chars[i] = 'A';
	}
	return `A${chars.join('')}`;
}
