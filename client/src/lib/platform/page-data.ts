import { isWeb } from './kind';
import { getServiceBaseUrl, serviceFetch } from './service';

export type PageData = Record<string, unknown>;
type Fetcher = (path: string, init?: RequestInit) => Promise<Response>;

/**
 * Loads a route page's data from its page-data path. In a browser tab the router's data is used as
 * it is; on native kinds the service is asked and its answer, less the `success` flag, becomes the
 * page's data. Any failure is logged under the page's tag and leaves the router's data in place, so
 * the page shows its own empty state.
 */
export async function loadPageData<T extends PageData>(
	tag: string,
	path: string,
	routerData: T,
	fetchImpl: Fetcher = serviceFetch
): Promise<T | PageData> {
	if (isWeb()) return routerData;
	try {
		const response = await fetchImpl(getServiceBaseUrl() + path, {
			credentials: 'include',
			headers: { Accept: 'application/json' }
		});
		if (!response.ok) {
			console.error(`[${tag}] API request failed:`, response.status, response.statusText);
			return routerData;
		}
		const body: unknown = await response.json();
		if (body && typeof body === 'object' && (body as PageData).success === true) {
			const { success: _success, ...data } = body as PageData;
			return data;
		}
		return routerData;
	} catch (error) {
		console.error(`[${tag}]`, error);
		return routerData;
	}
}
