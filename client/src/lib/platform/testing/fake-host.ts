import { vi } from 'vitest';

export interface HostCall {
	cmd: string;
	args: Record<string, unknown>;
}

export type HostHandler = (args: Record<string, unknown>) => unknown;

/**
 * Puts a stand-in for the desktop host's bridge into the global scope. Each command is answered by
 * its handler; a command without one is rejected the way the host rejects unknown commands.
 */
export function installFakeHost(handlers: Record<string, HostHandler>): { calls: HostCall[] } {
	const calls: HostCall[] = [];
	vi.stubGlobal('__BRENSO__', {
		invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
			calls.push({ cmd, args });
			const handler = handlers[cmd];
			if (!handler) throw `unknown command: ${cmd}`;
			return handler(args);
		},
		listen: () => () => undefined
	});
	return { calls };
}

export function commandsOf(calls: HostCall[]): string[] {
	return calls.map((call) => call.cmd);
}

export function base64(text: string): string {
	return Buffer.from(text, 'utf8').toString('base64');
}

export function fromBase64(text: string): string {
	return Buffer.from(text, 'base64').toString('utf8');
}

/** A promise with its resolve and reject exposed, for answers a test releases by hand. */
export function deferred<T>(): { promise: Promise<T>; resolve(value: T): void; reject(reason: unknown): void } {
	let resolve!: (value: T) => void;
	let reject!: (reason: unknown) => void;
	const promise = new Promise<T>((res, rej) => {
		resolve = res;
		reject = rej;
	});
	return { promise, resolve, reject };
}
