/**
 * The desktop program's self-update as the page sees it: a check some seconds after start, an
 * offer, the download with its progress, and the restart. The host's updater does the work.
 */
export type UpdateState =
	| { status: 'idle' }
	| { status: 'checking' }
	| { status: 'available'; version: string; body: string; currentVersion: string }
	| { status: 'downloading'; progress: number; total: number }
	| { status: 'ready' }
	| { status: 'error'; message: string };

export const UPDATE_CHECK_DELAY_MS = 10_000;

/** The updater's download events, as the host sends them on "updater-download". */
export type DownloadEvent =
	| { event: 'Started'; data: { contentLength?: number } }
	| { event: 'Progress'; data: { chunkLength: number } }
	| { event: 'Finished'; data?: unknown };

export interface UpdatePorts {
	check(): Promise<{ version: string; currentVersion: string; body?: string | null } | null>;
	downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
	restart(): Promise<void>;
	log(message: string, reason: unknown): void;
}

export class UpdateFlow {
	state: UpdateState = { status: 'idle' };
	private offer: { version: string; currentVersion: string; body: string } | null = null;
	private checked = false;
	private readonly subscribers = new Set<(state: UpdateState) => void>();

	constructor(private readonly ports: UpdatePorts) {}

	subscribe(subscriber: (state: UpdateState) => void): () => void {
		this.subscribers.add(subscriber);
		subscriber(this.state);
		return () => this.subscribers.delete(subscriber);
	}

	private set(state: UpdateState): void {
		this.state = state;
		for (const subscriber of this.subscribers) subscriber(state);
	}

	/** Asks the updater once per page load. */
	async check(): Promise<void> {
		if (this.checked) return;
		this.checked = true;
		this.set({ status: 'checking' });
		try {
			const offer = await this.ports.check();
			if (!offer) return this.set({ status: 'idle' });
			this.offer = { version: offer.version, currentVersion: offer.currentVersion, body: offer.body ?? '' };
			this.set({ status: 'available', ...this.offer });
		} catch (reason) {
			this.ports.log('Update check failed:', reason);
			this.set({ status: 'idle' });
		}
	}

	/** "Update & Restart", and "Retry" after an error. */
	async install(): Promise<void> {
		if (!this.offer) return this.set({ status: 'idle' });
		try {
			await this.ports.downloadAndInstall((event) => {
				if (event.event === 'Started') this.set({ status: 'downloading', progress: 0, total: event.data.contentLength ?? 0 });
				else if (event.event === 'Progress' && this.state.status === 'downloading') {
					this.set({ ...this.state, progress: this.state.progress + event.data.chunkLength });
				} else if (event.event === 'Finished') this.set({ status: 'ready' });
			});
			this.set({ status: 'ready' });
		} catch (reason) {
			this.ports.log('Update download failed:', reason);
			const message = reason instanceof Error && reason.message ? reason.message : 'Download failed';
			this.set({ status: 'error', message });
		}
	}

	async restart(): Promise<void> {
		try {
			await this.ports.restart();
		} catch (reason) {
			this.ports.log('Relaunch failed:', reason);
		}
	}
}

export function downloadPercent(state: UpdateState): number {
	if (state.status !== 'downloading' || state.total <= 0) return 0;
	return Math.min(100, Math.round((state.progress / state.total) * 100));
}
