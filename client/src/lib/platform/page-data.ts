import { z } from 'zod';
import { call, endpoint, type CallOptions, type Endpoint, type Transport } from '$lib/api/core';
import { serviceFetch } from './service';

export type PageData = Record<string, unknown>;

const pageAnswer = z.record(z.string(), z.unknown());

/** A route page's page-data path, declared like every other call. */
export function pageDataEndpoint<P extends string>(path: P): Endpoint<P, typeof pageAnswer> {
	return endpoint('GET', path, pageAnswer, 'Failed to load the page');
}

/**
 * Loads a route page's data from its page-data path. The client is a single-page build with no
 * server-side load, so the router never has data of its own to offer: the service is asked on
 * every platform kind, and its answer, less the `success` flag, becomes the page's data. Any
 * failure is logged under the page's tag and leaves the router's data in place, so the page shows
 * its own empty state.
 */
export async function loadPageData<T extends PageData, P extends string>(
	tag: string,
	page: Endpoint<P, typeof pageAnswer>,
	params: CallOptions<P>['params'],
	routerData: T,
	send: Transport = serviceFetch
): Promise<T | PageData> {
	try {
		const options = { params, send } as CallOptions<string>;
		const result = await call(page as Endpoint<string, typeof pageAnswer>, options);
		if (!result.ok) {
			console.error(`[${tag}] API request failed:`, result.status, result.error);
			return routerData;
		}
		const { success: _success, ...data } = result.data;
		return data;
	} catch (error) {
		console.error(`[${tag}]`, error);
		return routerData;
	}
}
