/**
 * What the desktop title bar's menus and the desktop keyboard shortcuts do. Both name an action;
 * `DesktopActions.run` carries it out through the host, whose failures are not reported.
 */
import { zoomIn, zoomOut, resetZoom } from './zoom';

export type DesktopAction =
	| 'new-tab'
	| 'close-tab'
	| 'new-window'
	| 'quit'
	| 'settings'
	| 'reload'
	| 'zoom-in'
	| 'zoom-out'
	| 'zoom-reset'
	| 'fullscreen'
	| 'undo'
	| 'redo'
	| 'cut'
	| 'copy'
	| 'paste'
	| 'select-all'
	| 'shortcuts'
	| 'documentation'
	| 'report-bug'
	| 'about';

export type MenuItem = { label: string; hint?: string; action: DesktopAction } | 'separator';

export const MENUS: { label: string; items: MenuItem[] }[] = [
	{
		label: 'File',
		items: [
			{ label: 'New Window', hint: 'Ctrl+N', action: 'new-window' },
			'separator',
			{ label: 'Settings', hint: 'Ctrl+,', action: 'settings' },
			'separator',
			{ label: 'Quit', hint: 'Ctrl+Q', action: 'quit' }
		]
	},
	{
		label: 'Edit',
		items: [
			{ label: 'Undo', hint: 'Ctrl+Z', action: 'undo' },
			{ label: 'Redo', hint: 'Ctrl+Shift+Z', action: 'redo' },
			'separator',
			{ label: 'Cut', hint: 'Ctrl+X', action: 'cut' },
			{ label: 'Copy', hint: 'Ctrl+C', action: 'copy' },
			{ label: 'Paste', hint: 'Ctrl+V', action: 'paste' },
			'separator',
			{ label: 'Select All', hint: 'Ctrl+A', action: 'select-all' }
		]
	},
	{
		label: 'View',
		items: [
			{ label: 'Reload', hint: 'Ctrl+R', action: 'reload' },
			'separator',
			{ label: 'Zoom In', hint: 'Ctrl+=', action: 'zoom-in' },
			{ label: 'Zoom Out', hint: 'Ctrl+-', action: 'zoom-out' },
			{ label: 'Reset Zoom', hint: 'Ctrl+0', action: 'zoom-reset' },
			'separator',
			{ label: 'Toggle Fullscreen', hint: 'F11', action: 'fullscreen' }
		]
	},
	{
		label: 'Help',
		items: [
			{ label: 'Keyboard Shortcuts', hint: 'Ctrl+K', action: 'shortcuts' },
			'separator',
			{ label: 'Documentation', action: 'documentation' },
			{ label: 'Report a Bug', action: 'report-bug' },
			'separator',
			{ label: 'About Brenso', action: 'about' }
		]
	}
];

export interface KeyPress {
	key: string;
	ctrlKey: boolean;
	metaKey: boolean;
	altKey: boolean;
	shiftKey: boolean;
}

const WITH_MODIFIER: Record<string, DesktopAction> = {
	t: 'new-tab',
	w: 'close-tab',
	n: 'new-window',
	q: 'quit',
	',': 'settings',
	r: 'reload',
	'=': 'zoom-in',
	'+': 'zoom-in',
	'-': 'zoom-out',
	'0': 'zoom-reset'
};

/** The action of a key press on the desktop: Cmd on macOS, Ctrl elsewhere; F11 on its own. */
export function shortcutAction(press: KeyPress, mac: boolean): DesktopAction | null {
	if (press.key === 'F11') return 'fullscreen';
	const modifier = mac ? press.metaKey : press.ctrlKey;
	if (!modifier || press.altKey) return null;
	return WITH_MODIFIER[press.key.toLowerCase()] ?? null;
}

/** What the actions need from the page and the host. */
export interface DesktopPorts {
	invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
	navigate(path: string): void;
	reload(): void;
	newTab(): void;
	closeTab(): void;
	editCommand(command: 'undo' | 'redo' | 'cut' | 'copy' | 'selectAll'): void;
	paste(): Promise<void>;
	sendSearchShortcut(): void;
	info(text: string): void;
	websiteUrl: string;
	supportEmail: string;
	now(): number;
}

export class DesktopActions {
	zoom = 1;
	private windowsOpened = 0;

	constructor(
		private readonly ports: DesktopPorts,
		private readonly onZoom: (level: number) => void = () => {}
	) {}

	/** Runs an action; `fromKeyboard` only changes how a new window is labelled. */
	async run(action: DesktopAction, fromKeyboard = false): Promise<void> {
		const { ports } = this;
		switch (action) {
			case 'new-tab':
				return ports.newTab();
			case 'close-tab':
				return ports.closeTab();
			case 'new-window':
				return this.quietly('webview_window_create', {
					label: fromKeyboard ? `window-${ports.now()}` : `window-${++this.windowsOpened}-${ports.now()}`,
					url: '/',
					title: 'Brenso',
					width: 1200,
					height: 800,
					minWidth: 800,
					minHeight: 600,
					center: true,
					decorations: false,
					shadow: true
				});
			case 'quit':
				return this.quietly('process_exit', { code: 0 });
			case 'settings':
				return ports.navigate('/settings');
			case 'reload':
				return ports.reload();
			case 'zoom-in':
				return this.setZoom(zoomIn(this.zoom));
			case 'zoom-out':
				return this.setZoom(zoomOut(this.zoom));
			case 'zoom-reset':
				return this.setZoom(resetZoom());
			case 'fullscreen': {
				try {
					const fullscreen = (await ports.invoke('window_is_fullscreen')) === true;
					await ports.invoke('window_set_fullscreen', { fullscreen: !fullscreen });
				} catch {
					// not reported
				}
				return;
			}
			case 'undo':
			case 'redo':
			case 'cut':
			case 'copy':
				return ports.editCommand(action);
			case 'select-all':
				return ports.editCommand('selectAll');
			case 'paste':
				return ports.paste().catch(() => undefined);
			case 'shortcuts':
				return ports.sendSearchShortcut();
			case 'documentation':
				return this.quietly('shell_open', { path: ports.websiteUrl });
			case 'report-bug':
				return this.quietly('shell_open', { path: `mailto:${ports.supportEmail}` });
			case 'about': {
				try {
					const [name, version] = await Promise.all([ports.invoke('app_name'), ports.invoke('app_version')]);
					ports.info(`${String(name)} v${String(version)}`);
				} catch {
					// not reported
				}
				return;
			}
		}
	}

	private async setZoom(level: number): Promise<void> {
		if (level === this.zoom) return;
		this.zoom = level;
		this.onZoom(level);
		await this.quietly('webview_set_zoom', { factor: level });
	}

	private async quietly(command: string, args: Record<string, unknown>): Promise<void> {
		try {
			await this.ports.invoke(command, args);
		} catch {
			// Host operations that fail are not reported to the user.
		}
	}
}

/**
 * The in-client address a Ctrl/Cmd or middle click on a link opens in a background tab, or null
 * when the click is an ordinary one or the link leaves the page's origin.
 */
export function backgroundTabTarget(
	click: { button: number; ctrlKey: boolean; metaKey: boolean },
	href: string | null,
	origin: string
): string | null {
	const gesture = click.button === 1 || (click.button === 0 && (click.ctrlKey || click.metaKey));
	if (!gesture || !href) return null;
	let target: URL;
	try {
		target = new URL(href, origin);
	} catch {
		return null;
	}
	if (target.origin !== origin) return null;
	return target.pathname + target.search;
}

const TEXT_INPUT = `input${['checkbox', 'radio', 'button', 'submit', 'reset', 'file', 'range', 'color', 'image'].map((type) => `:not([type=${type}])`).join('')}`;

/** The web view's own context menu stays only on text fields and editable content. */
export function keepsContextMenu(target: EventTarget | null): boolean {
	const element = target as Element | null;
	if (!element || typeof element.closest !== 'function') return false;
	return element.closest(`${TEXT_INPUT}, textarea, [contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]`) !== null;
}
