// The in-window tabs of the desktop program. The set lives in local storage, shared by every
// window of the program (the last writer wins); navigation and hiding the window are handed in,
// so the rules can be exercised without a page.
import { titleFromPath } from './tab-title';

export const TABS_STORAGE_KEY = 'brenso-desktop-tabs';

export interface Tab {
	id: string;
	url: string;
	title: string;
}

export interface TabSetState {
	tabs: Tab[];
	activeTabId: string | null;
}

export interface TabHost {
	/** Goes to an in-client address; the promise settles when the navigation has finished. */
	navigate(url: string): void | Promise<unknown>;
	hideWindow(): void;
	storage: Pick<Storage, 'getItem' | 'setItem'> | null;
	newId(): string;
}

const ID_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-';

/** A 21-character identifier from the URL-safe alphabet. */
export function randomTabId(): string {
	const bytes = new Uint8Array(21);
	crypto.getRandomValues(bytes);
	return Array.from(bytes, (byte) => ID_ALPHABET[byte & 63]).join('');
}

function isTab(value: unknown): value is Tab {
	if (typeof value !== 'object' || value === null) return false;
	const tab = value as Record<string, unknown>;
	return typeof tab.id === 'string' && typeof tab.url === 'string' && typeof tab.title === 'string';
}

/** The stored set, or null when there is none or it cannot be read. */
export function readStoredTabs(storage: TabHost['storage']): TabSetState | null {
	try {
		const raw = storage?.getItem(TABS_STORAGE_KEY);
		if (!raw) return null;
		const parsed = JSON.parse(raw) as { tabs?: unknown; activeTabId?: unknown };
		if (!Array.isArray(parsed.tabs) || !parsed.tabs.every(isTab) || parsed.tabs.length === 0) return null;
		return { tabs: parsed.tabs, activeTabId: typeof parsed.activeTabId === 'string' ? parsed.activeTabId : null };
	} catch {
		return null;
	}
}

export class TabSet {
	tabs: Tab[] = [];
	activeTabId: string | null = null;
	/** True while a switch's own navigation runs, so following it does not rewrite the tab. */
	switching = false;

	constructor(private readonly host: TabHost) {}

	get active(): Tab | undefined {
		return this.tabs.find((tab) => tab.id === this.activeTabId);
	}

	/**
	 * Takes the stored set, or starts one tab on the current address. When the window starts, the
	 * active tab's address is opened; `keepAddress` is for a full page load inside a running window
	 * (a sign-in hand-over, a favourite), where the page just loaded is where the active tab now is.
	 */
	start(currentUrl: string, keepAddress = false): void {
		const stored = readStoredTabs(this.host.storage);
		if (stored) {
			this.tabs = stored.tabs;
			this.activeTabId = stored.tabs.some((tab) => tab.id === stored.activeTabId) ? stored.activeTabId : stored.tabs[0]!.id;
			const active = this.active!;
			if (active.url === currentUrl) return;
			if (!keepAddress) {
				this.go(active.url);
				return;
			}
			this.tabs = this.tabs.map((tab) => (tab.id === active.id ? { ...tab, url: currentUrl, title: titleFromPath(currentUrl) } : tab));
			this.store();
			return;
		}
		const tab = { id: this.host.newId(), url: currentUrl, title: titleFromPath(currentUrl) };
		this.tabs = [tab];
		this.activeTabId = tab.id;
		this.store();
	}

	create(path = '/dashboard', title?: string, activate = true): Tab {
		const tab = { id: this.host.newId(), url: path, title: title?.trim() || titleFromPath(path) };
		this.tabs = [...this.tabs, tab];
		if (activate) {
			this.activeTabId = tab.id;
			this.go(tab.url);
		}
		this.store();
		return tab;
	}

	close(id: string): void {
		const index = this.tabs.findIndex((tab) => tab.id === id);
		if (index < 0) return;
		if (this.tabs.length === 1) {
			this.host.hideWindow();
			return;
		}
		const wasActive = this.activeTabId === id;
		this.tabs = this.tabs.filter((tab) => tab.id !== id);
		if (wasActive) {
			const next = this.tabs[Math.min(index, this.tabs.length - 1)]!;
			this.activeTabId = next.id;
			this.go(next.url);
		}
		this.store();
	}

	switchTo(id: string): void {
		const tab = this.tabs.find((entry) => entry.id === id);
		if (!tab || tab.id === this.activeTabId) return;
		this.activeTabId = tab.id;
		this.go(tab.url);
		this.store();
	}

	/** After a navigation that was not a switch: the active tab follows the address and title. */
	follow(url: string, documentTitle: string, title: (documentTitle: string, url: string) => string): void {
		if (this.switching) return;
		const active = this.active;
		if (!active) return;
		this.tabs = this.tabs.map((tab) => (tab.id === active.id ? { ...tab, url, title: title(documentTitle, url) } : tab));
		this.store();
	}

	private go(url: string): void {
		this.switching = true;
		let settled: void | Promise<unknown>;
		try {
			settled = this.host.navigate(url);
		} catch {
			settled = undefined;
		}
		void Promise.resolve(settled)
			.catch(() => undefined)
			.finally(() => {
				this.switching = false;
			});
	}

	private store(): void {
		try {
			this.host.storage?.setItem(TABS_STORAGE_KEY, JSON.stringify({ tabs: this.tabs, activeTabId: this.activeTabId }));
		} catch {
			// A full or blocked storage only costs the tabs their persistence.
		}
	}
}
