import type { BrowserContext } from 'playwright-core';

/**
 * The page side of the desktop host, standing in for `brenso`: records shell-open targets, performs
 * bridged requests with the page's own fetch against the test service (so the cookie lands in this
 * browser context's jar, as it would in the host's), and lets the test emit host events. Every
 * command the page sends is kept in `window.__hostLog`.
 */
export function installStandInHost(context: BrowserContext, serviceUrl: string): Promise<unknown> {
	return context.addInitScript((base: string) => {
		const opened: string[] = JSON.parse(sessionStorage.getItem('__opened') ?? '[]');
		const requests = new Map<number, { method: string; url: string; headers: [string, string][]; body: string | null }>();
		const bodies = new Map<number, ReadableStreamDefaultReader<Uint8Array>>();
		const listeners = new Map<string, ((payload: unknown) => void)[]>();
		const log: { cmd: string; args: Record<string, unknown> }[] = [];
		let next = 1;
		const toBase64 = (bytes: Uint8Array) => btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(''));
		const commands: Record<string, (args: any) => Promise<unknown>> = {
			shell_open: async ({ path }) => {
				opened.push(path);
				sessionStorage.setItem('__opened', JSON.stringify(opened));
				return null;
			},
			deep_link_get_current: async () => null,
			http_open: async (args) => {
				requests.set(next, args);
				return { rid: next++ };
			},
			http_send: async ({ rid }) => {
				const open = requests.get(rid)!;
				const target = new URL(open.url);
				const response = await fetch(base + target.pathname + target.search, {
					method: open.method,
					headers: open.headers,
					credentials: 'include',
					body: open.body === null ? undefined : Uint8Array.from(atob(open.body), (c) => c.charCodeAt(0))
				});
				bodies.set(next, response.body!.getReader());
				return { status: response.status, statusText: response.statusText, url: open.url, headers: [...response.headers], bodyRid: next++ };
			},
			http_read_body: async ({ bodyRid }) => {
				const { value, done } = await bodies.get(bodyRid)!.read();
				return { chunk: value ? toBase64(value) : '', done };
			},
			http_cancel: async () => null,
			http_cancel_body: async () => null
		};
		Object.assign(window, {
			__BRENSO_IPC__: { postMessage: async () => null },
			__BRENSO__: {
				invoke: (cmd: string, args: Record<string, unknown>) => {
					log.push({ cmd, args });
					if (commands[cmd]) return commands[cmd](args);
					// A test can answer further commands through `window.__standInAnswers`.
					const answers = (window as unknown as { __standInAnswers?: Record<string, unknown> }).__standInAnswers;
					if (answers && cmd in answers) {
						const answer = answers[cmd];
						return Promise.resolve(typeof answer === 'function' ? answer(args) : answer);
					}
					return Promise.reject(`unknown command: ${cmd}`);
				},
				listen: (event: string, handler: (payload: unknown) => void) => {
					listeners.set(event, [...(listeners.get(event) ?? []), handler]);
					return () =>
						listeners.set(
							event,
							(listeners.get(event) ?? []).filter((h) => h !== handler)
						);
				},
				__emit: (event: string, payload: unknown) => (listeners.get(event) ?? []).forEach((h) => h(payload))
			},
			__openedBySystemBrowser: opened,
			__hostLog: log
		});
	}, serviceUrl);
}
