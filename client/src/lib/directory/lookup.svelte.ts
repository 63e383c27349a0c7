/**
 * The e-mail lookup behind the add-person forms: 500 ms after the last change of the address, and
 * only for text shaped like an address, the service is asked whether the person has an account.
 * A result belongs to the address it was asked for; any other text shows none.
 */
import type { LookupResult } from './api';

export const LOOKUP_DELAY_MS = 500;

const EMAIL_SHAPE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

/** Something, an at sign, something, a point, something; none of them blanks or at signs. */
export function looksLikeEmail(text: string): boolean {
	return EMAIL_SHAPE.test(text.trim());
}

/** Asks the service; null when the lookup failed or gave no answer. */
export type LookupFetch = (email: string) => Promise<LookupResult | null>;

export interface FoundPerson {
	firstName: string;
	lastName: string;
	jobTitle: string;
}

export class EmailLookup {
	/** True from the change that starts a lookup until its answer. */
	looking = $state(false);
	#result = $state<{ email: string; answer: LookupResult } | null>(null);
	#current = $state('');
	#timer: ReturnType<typeof setTimeout> | undefined;
	#sequence = 0;
	#filledFor: string | null = null;

	constructor(
		private readonly fetch: LookupFetch,
		/** Called once per found person with the names to fill in. */
		private readonly onFound: (person: FoundPerson) => void = () => undefined,
		private readonly delayMs = LOOKUP_DELAY_MS
	) {}

	/** The answer for the address now in the field, if any. */
	get result(): LookupResult | null {
		return this.#result && this.#result.email === this.#current ? this.#result.answer : null;
	}

	get exists(): boolean {
		return !!this.result?.exists;
	}

	/** The e-mail field changed. */
	input(text: string): void {
		const email = text.trim();
		if (email === this.#current && (this.looking || this.#result?.email === email)) return;
		this.#current = email;
		this.#cancel();
		if (!email) {
			this.#result = null;
			this.#filledFor = null;
			return;
		}
		if (!looksLikeEmail(email)) return;
		this.looking = true;
		const sequence = ++this.#sequence;
		this.#timer = setTimeout(() => void this.#run(email, sequence), this.delayMs);
	}

	/** Forgets everything and drops a pending lookup (the dialog closed). */
	reset(): void {
		this.#cancel();
		this.#current = '';
		this.#result = null;
		this.#filledFor = null;
	}

	#cancel(): void {
		clearTimeout(this.#timer);
		this.#timer = undefined;
		this.#sequence++;
		this.looking = false;
	}

	async #run(email: string, sequence: number): Promise<void> {
		let answer: LookupResult | null = null;
		try {
			answer = await this.fetch(email);
		} catch (error) {
			console.error('[directory lookup]', error);
		}
		if (sequence !== this.#sequence) return;
		this.looking = false;
		this.#result = answer ? { email, answer } : null;
		const user = answer?.exists ? answer.user : null;
		if (user) {
			const key = user.id ?? email;
			if (key !== this.#filledFor) {
				this.#filledFor = key;
				this.onFound({ firstName: user.firstName ?? '', lastName: user.lastName ?? '', jobTitle: user.jobTitle ?? '' });
			}
		}
	}
}
