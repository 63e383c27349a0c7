// The global search box's requests: each change waits 300 ms for the next keystroke, texts under
// two characters clear the results without asking, and an answer to an older text is dropped.

export const SEARCH_DEBOUNCE_MS = 300;

export interface SearchTimers {
	set(callback: () => void, ms: number): unknown;
	clear(handle: unknown): void;
}

export class SearchQuery<Results> {
	results: Results | null = null;
	searching = false;
	private timer: unknown = null;
	private latest = 0;

	constructor(
		private readonly request: (query: string) => Promise<Results | null>,
		private readonly onChange: () => void = () => {},
		private readonly timers: SearchTimers = {
			set: (callback, ms) => setTimeout(callback, ms),
			clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>)
		}
	) {}

	/** Called on every change of the text. */
	input(text: string): void {
		if (this.timer !== null) this.timers.clear(this.timer);
		this.timer = this.timers.set(() => {
			this.timer = null;
			void this.run(text.trim());
		}, SEARCH_DEBOUNCE_MS);
	}

	dispose(): void {
		if (this.timer !== null) this.timers.clear(this.timer);
		this.timer = null;
		this.latest++;
	}

	private async run(query: string): Promise<void> {
		const ticket = ++this.latest;
		if (query.length < 2) {
			this.results = null;
			this.searching = false;
			this.onChange();
			return;
		}
		this.searching = true;
		this.onChange();
		let answer: Results | null;
		try {
			answer = await this.request(query);
		} catch {
			answer = null;
		}
		if (ticket !== this.latest) return;
		this.searching = false;
		// a failed search leaves what was shown
		if (answer !== null) this.results = answer;
		this.onChange();
	}
}
