/**
 * Access to the globals that the containers put into the page before any script of ours runs.
 *
 * The desktop host injects two objects at document start (see docs/host-bridge.md):
 * `__BRENSO__`, the bridge the page calls, and `__BRENSO_IPC__`, the raw transport underneath it.
 * The mobile container exposes its `Capacitor` object.
 */

export type UnlistenFn = () => void;

export interface DesktopBridge {
	/** The service origin the host admits requests to (its URL scope), e.g. "https://localhost:8443". */
	serviceUrl?: string;
	invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
	listen(event: string, handler: (payload: unknown) => void): UnlistenFn;
}

export interface DesktopIpc {
	postMessage(message: string): Promise<unknown>;
}

export interface MobileContainer {
	isNativePlatform?: () => boolean;
}

interface ContainerGlobals {
	__BRENSO__?: DesktopBridge;
	__BRENSO_IPC__?: DesktopIpc;
	Capacitor?: MobileContainer;
}

function globals(): ContainerGlobals {
	return globalThis as unknown as ContainerGlobals;
}

export function desktopBridgePresent(): boolean {
	return globals().__BRENSO__ != null;
}

/** The service origin the desktop host was started with, or undefined when it names none. */
export function desktopServiceUrl(): string | undefined {
	const value = globals().__BRENSO__?.serviceUrl;
	return typeof value === 'string' && value !== '' ? value : undefined;
}

export function desktopIpcPresent(): boolean {
	return globals().__BRENSO_IPC__ != null;
}

export function mobileContainerPresent(): boolean {
	return globals().Capacitor != null;
}

export function mobileContainerIsNative(): boolean {
	try {
		return globals().Capacitor?.isNativePlatform?.() === true;
	} catch {
		return false;
	}
}

/** Turns whatever the host rejected with into an Error carrying the host's text. */
export function toHostError(reason: unknown): Error {
	if (reason instanceof Error) return reason;
	if (typeof reason === 'string') return new Error(reason);
	if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
		return new Error((reason as { message: string }).message);
	}
	return new Error(String(reason));
}

/** Calls a host command. Fails when the page is not running inside the desktop host. */
export async function invokeHost<T = unknown>(command: string, args?: Record<string, unknown>): Promise<T> {
	const bridge = globals().__BRENSO__;
	if (!bridge || typeof bridge.invoke !== 'function') {
		throw new Error('The desktop bridge is not available');
	}
	try {
		return (await bridge.invoke(command, args ?? {})) as T;
	} catch (reason) {
		throw toHostError(reason);
	}
}

/** Listens to an event the host sends this page; a no-op outside the desktop host. */
export function listenHost(event: string, handler: (payload: unknown) => void): UnlistenFn {
	const bridge = globals().__BRENSO__;
	if (!bridge || typeof bridge.listen !== 'function') return () => undefined;
	try {
		return bridge.listen(event, handler);
	} catch {
		return () => undefined;
	}
}
