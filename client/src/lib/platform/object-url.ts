import { serviceFetch } from './service';

/**
 * Fetches a service file through `serviceFetch` and hands it over as an object URL, for the
 * desktop's web view, which has no session of its own for the service's addresses. `onFailed` runs
 * when the bytes cannot be had. The returned function stops waiting and releases the URL: call it
 * when the file is no longer shown.
 */
export function serviceObjectUrl(address: string, onReady: (url: string) => void, onFailed: () => void): () => void {
	let objectUrl: string | null = null;
	let cancelled = false;
	serviceFetch(address)
		.then(async (response) => {
			if (!response.ok) throw new Error(`status ${response.status}`);
			const blob = await response.blob();
			if (cancelled) return;
			objectUrl = URL.createObjectURL(blob);
			onReady(objectUrl);
		})
		.catch(() => {
			if (!cancelled) onFailed();
		});
	return () => {
		cancelled = true;
		if (objectUrl) URL.revokeObjectURL(objectUrl);
	};
}
