/**
 * The logic behind the client's start-up hooks (src/hooks.client.ts only wires it up).
 */
import { desktopBridgePresent, desktopIpcPresent, mobileContainerPresent } from './host';
import { getPlatformKind, isNative, type PlatformKind } from './kind';

const TAG = '[hooks.client]';

export interface PlatformDiagnostics {
	hasDesktopBridge: boolean;
	hasDesktopIpc: boolean;
	hasMobileContainer: boolean;
	isNative: boolean;
	platformKind: PlatformKind;
}

export function platformDiagnostics(): PlatformDiagnostics {
	return {
		hasDesktopBridge: desktopBridgePresent(),
		hasDesktopIpc: desktopIpcPresent(),
		hasMobileContainer: mobileContainerPresent(),
		isNative: isNative(),
		platformKind: getPlatformKind()
	};
}

export function logPlatformDiagnostics(): void {
	console.log(`${TAG} PLATFORM DIAGNOSTICS:`, platformDiagnostics());
}

function requestUrl(input: RequestInfo | URL): string {
	if (typeof input === 'string') return input;
	if (input instanceof URL) return input.href;
	return input.url;
}

/** True for the router's requests for server-side route data. */
export function isRouteDataRequest(input: RequestInfo | URL): boolean {
	const url = requestUrl(input);
	return url.endsWith('__data.json') || url.includes('__data.json?');
}

/** No data for the layout and none for the page. */
export const EMPTY_ROUTE_DATA = { type: 'data', nodes: [null, null] } as const;

/**
 * Wraps a fetch so that route-data requests, which have no server to answer them outside the web
 * build, are answered at once with empty data. Everything else goes to the wrapped fetch.
 */
export function createRouteDataInterceptor(fetchImpl: typeof fetch): typeof fetch {
	return (input, init) => {
		if (isRouteDataRequest(input)) {
			console.log(`${TAG} Intercepting __data.json request:`, requestUrl(input));
			return Promise.resolve(
				new Response(JSON.stringify(EMPTY_ROUTE_DATA), {
					status: 200,
					headers: { 'Content-Type': 'application/json' }
				})
			);
		}
		return fetchImpl(input, init);
	};
}

/** On native kinds, replaces the page's fetch with the route-data interceptor. */
export function installRouteDataInterceptor(): void {
	if (!isNative()) return;
	globalThis.fetch = createRouteDataInterceptor(globalThis.fetch.bind(globalThis));
	console.log(`${TAG} Installed __data.json fetch interceptor for native platform`);
}

export interface ClientErrorInput {
	error: unknown;
	status: number;
	/** The router's message for the error. */
	message: string;
	path: string;
	routeId: string | null;
}

function errorText(error: unknown): string {
	if (error instanceof Error) return error.message;
	if (error && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') {
		return (error as { message: string }).message;
	}
	return error == null ? '' : String(error);
}

function errorStack(error: unknown): string | undefined {
	return error instanceof Error ? error.stack : undefined;
}

/**
 * On native kinds, failures of the router's own data requests (which have no server there) are
 * expected and are left to the router's generic text.
 */
export function isSuppressedNativeError(errorMessage: string, routerMessage: string): boolean {
	return errorMessage.includes('Unexpected end of JSON') || errorMessage.includes('Unexpected token') || routerMessage.includes('Not Found');
}

/** Logs an unexpected navigation or load error and decides what the error page receives. */
export function handleClientError(input: ClientErrorInput): App.Error | undefined {
	const native = isNative();
	const message = errorText(input.error);
	console.log(`${TAG} ERROR RECEIVED:`, {
		status: input.status,
		message: input.message,
		errorMessage: message,
		errorStack: errorStack(input.error),
		isNative: native,
		path: input.path,
		routeId: input.routeId
	});

	if (native) {
		if (isSuppressedNativeError(message, input.message)) {
			console.log(`${TAG} SUPPRESSING __data.json error on native platform`);
			return undefined;
		}
		console.log(`${TAG} Native platform error NOT suppressed - will show error page`);
	}

	console.error(`${TAG} UNHANDLED ERROR - showing error page:`, {
		error: input.error,
		message,
		status: input.status
	});
	return { message: input.message || 'An unexpected error occurred' };
}
