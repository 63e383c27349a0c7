import { describe, expect, it, vi } from 'vitest';
import { DesktopActions, backgroundTabTarget, keepsContextMenu, shortcutAction, type DesktopAction, type DesktopPorts } from './actions';
import { UpdateFlow, downloadPercent, type DownloadEvent, type UpdatePorts, type UpdateState } from './update';

const press = (key: string, modifiers: Partial<{ ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }> = {}) => ({
	key,
	ctrlKey: false,
	metaKey: false,
	altKey: false,
	shiftKey: false,
	...modifiers
});

describe('desktop keyboard table', () => {
	it.each([
		[press('t', { ctrlKey: true }), false, 'new-tab'],
		[press('W', { ctrlKey: true, shiftKey: true }), false, 'close-tab'],
		[press('n', { metaKey: true }), true, 'new-window'],
		[press('q', { ctrlKey: true }), false, 'quit'],
		[press(',', { ctrlKey: true }), false, 'settings'],
		[press('r', { ctrlKey: true }), false, 'reload'],
		[press('=', { ctrlKey: true }), false, 'zoom-in'],
		[press('+', { ctrlKey: true, shiftKey: true }), false, 'zoom-in'],
		[press('-', { ctrlKey: true }), false, 'zoom-out'],
		[press('0', { ctrlKey: true }), false, 'zoom-reset'],
		[press('F11'), false, 'fullscreen'],
		[press('t'), false, null],
		[press('t', { metaKey: true }), false, null],
		[press('t', { ctrlKey: true }), true, null],
		[press('t', { ctrlKey: true, altKey: true }), false, null],
		[press('k', { ctrlKey: true }), false, null]
	])('%o on mac=%s is %s', (key, mac, expected) => {
		expect(shortcutAction(key, mac)).toBe(expected);
	});
});

function actionsHarness(answers: Record<string, unknown> = {}) {
	const calls: [string, Record<string, unknown> | undefined][] = [];
	const ports: DesktopPorts = {
		invoke: vi.fn(async (command: string, args?: Record<string, unknown>) => {
			calls.push([command, args]);
			if (command in answers) {
				const answer = answers[command];
				if (answer instanceof Error) throw answer;
				return answer;
			}
			return null;
		}),
		navigate: vi.fn(),
		reload: vi.fn(),
		newTab: vi.fn(),
		closeTab: vi.fn(),
		editCommand: vi.fn(),
		paste: vi.fn(async () => {
			throw new Error('clipboard denied');
		}),
		sendSearchShortcut: vi.fn(),
		info: vi.fn(),
		websiteUrl: 'https://site.example',
		supportEmail: 'help@site.example',
		now: () => 1700000000000
	};
	return { actions: new DesktopActions(ports), ports, calls };
}

describe('desktop actions', () => {
	it.each<[DesktopAction, [string, Record<string, unknown> | undefined][]]>([
		['quit', [['process_exit', { code: 0 }]]],
		['zoom-in', [['webview_set_zoom', { factor: 1.1 }]]],
		['zoom-out', [['webview_set_zoom', { factor: 0.9 }]]],
		['zoom-reset', []],
		['documentation', [['shell_open', { path: 'https://site.example' }]]],
		['report-bug', [['shell_open', { path: 'mailto:help@site.example' }]]],
		[
			'fullscreen',
			[
				['window_is_fullscreen', undefined],
				['window_set_fullscreen', { fullscreen: true }]
			]
		]
	])('%s calls the host', async (action, expected) => {
		const { actions, calls } = actionsHarness();
		await actions.run(action);
		expect(calls).toEqual(expected);
	});

	it('runs the page-side actions, with paste failures ignored', async () => {
		const { actions, ports } = actionsHarness();
		for (const action of ['settings', 'reload', 'new-tab', 'close-tab', 'undo', 'select-all', 'shortcuts'] as const) await actions.run(action);
		await expect(actions.run('paste')).resolves.toBeUndefined();
		expect(ports.navigate).toHaveBeenCalledWith('/settings');
		expect(ports.reload).toHaveBeenCalledOnce();
		expect(ports.newTab).toHaveBeenCalledOnce();
		expect(ports.closeTab).toHaveBeenCalledOnce();
		expect(vi.mocked(ports.editCommand).mock.calls).toEqual([['undo'], ['selectAll']]);
		expect(ports.sendSearchShortcut).toHaveBeenCalledOnce();
	});

	it('labels new windows by counter and time from the menu, by time from the keyboard', async () => {
		const { actions, calls } = actionsHarness();
		await actions.run('new-window');
		await actions.run('new-window');
		await actions.run('new-window', true);
		expect(calls.map(([, args]) => args?.label)).toEqual(['window-1-1700000000000', 'window-2-1700000000000', 'window-1700000000000']);
		expect(calls[0]![1]).toMatchObject({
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
	});

	it('shares one zoom level between menu and keys, and keeps quiet when the host fails', async () => {
		const { actions, calls } = actionsHarness({ webview_set_zoom: new Error('no web view'), app_name: new Error('gone') });
		await actions.run('zoom-in');
		await actions.run('zoom-in', true);
		expect(actions.zoom).toBe(1.2);
		expect(calls.map(([, args]) => args?.factor)).toEqual([1.1, 1.2]);
		await expect(actions.run('about')).resolves.toBeUndefined();
	});

	it('shows the name and version for About', async () => {
		const { actions, ports } = actionsHarness({ app_name: 'Brenso', app_version: '0.2.2' });
		await actions.run('about');
		expect(ports.info).toHaveBeenCalledWith('Brenso v0.2.2');
	});
});

describe('link gestures and the context menu', () => {
	const origin = 'https://app.example';
	it.each([
		[{ button: 0, ctrlKey: true, metaKey: false }, '/o1/mail?x=1', '/o1/mail?x=1'],
		[{ button: 0, ctrlKey: false, metaKey: true }, 'https://app.example/o1', '/o1'],
		[{ button: 1, ctrlKey: false, metaKey: false }, 'docs#top', '/docs'],
		[{ button: 0, ctrlKey: true, metaKey: false }, 'https://brenso.example/help', null],
		[{ button: 0, ctrlKey: false, metaKey: false }, '/o1', null],
		[{ button: 2, ctrlKey: true, metaKey: false }, '/o1', null]
	])('%o on %s opens %s', (click, href, expected) => {
		expect(backgroundTabTarget(click, href, origin)).toBe(expected);
	});

	it('keeps the menu only on text fields and editable content', () => {
		document.body.innerHTML =
			'<input id="text"><input id="box" type="checkbox"><textarea id="area"></textarea><div contenteditable="true"><b id="inside">x</b></div><p id="plain">x</p>';
		const keeps = (id: string) => keepsContextMenu(document.getElementById(id));
		expect([keeps('text'), keeps('box'), keeps('area'), keeps('inside'), keeps('plain')]).toEqual([true, false, true, true, false]);
	});
});

function updateHarness(check: UpdatePorts['check'], download: UpdatePorts['downloadAndInstall']) {
	const log = vi.fn();
	const restart = vi.fn(async () => {
		throw new Error('cannot relaunch');
	});
	const flow = new UpdateFlow({ check, downloadAndInstall: download, restart, log });
	const seen: UpdateState['status'][] = [];
	flow.subscribe((state) => seen.push(state.status));
	return { flow, log, restart, seen };
}

const offer = { version: '0.3.0', currentVersion: '0.2.2', body: null };

describe('update flow', () => {
	it('checks once: an offer makes it available with empty notes, none or an error leaves it idle', async () => {
		const offered = updateHarness(
			async () => offer,
			async () => {}
		);
		await offered.flow.check();
		await offered.flow.check();
		expect(offered.flow.state).toEqual({ status: 'available', version: '0.3.0', currentVersion: '0.2.2', body: '' });
		expect(offered.seen).toEqual(['idle', 'checking', 'available']);

		const failing = updateHarness(
			async () => Promise.reject(new Error('status 500')),
			async () => {}
		);
		await failing.flow.check();
		expect(failing.flow.state.status).toBe('idle');
		expect(failing.log).toHaveBeenCalledWith('Update check failed:', expect.any(Error));
	});

	it('downloads with progress to ready, and restart failures are only logged', async () => {
		const percents: number[] = [];
		const events: DownloadEvent[] = [
			{ event: 'Started', data: { contentLength: 400 } },
			{ event: 'Progress', data: { chunkLength: 100 } },
			{ event: 'Progress', data: { chunkLength: 199 } },
			{ event: 'Finished' }
		];
		const h = updateHarness(
			async () => offer,
			async (onEvent) => {
				for (const event of events) onEvent(event);
			}
		);
		h.flow.subscribe((state) => percents.push(downloadPercent(state)));
		await h.flow.install();
		expect(h.flow.state.status).toBe('idle');
		await h.flow.check();
		await h.flow.install();
		expect(h.seen.slice(-6)).toEqual(['available', 'downloading', 'downloading', 'downloading', 'ready', 'ready']);
		expect(percents.slice(-5, -2)).toEqual([0, 25, 75]);
		await h.flow.restart();
		expect(h.log).toHaveBeenCalledWith('Relaunch failed:', expect.any(Error));
	});

	it('shows 0% without an announced length, and an error that Retry can clear', async () => {
		let attempt = 0;
		const h = updateHarness(
			async () => offer,
			async (onEvent) => {
				onEvent({ event: 'Started', data: {} });
				onEvent({ event: 'Progress', data: { chunkLength: 50 } });
				expect(downloadPercent(h.flow.state)).toBe(0);
				if (++attempt === 1) throw new Error('the update signature is not valid');
				if (attempt === 2) throw 'opaque';
			}
		);
		await h.flow.check();
		await h.flow.install();
		expect(h.flow.state).toEqual({ status: 'error', message: 'the update signature is not valid' });
		await h.flow.install();
		expect(h.flow.state).toEqual({ status: 'error', message: 'Download failed' });
		await h.flow.install();
		expect(h.flow.state.status).toBe('ready');
	});
});
