/** Saving and opening mail attachments, and the addresses "Copy Link" hands out. */
import { isDesktop, downloadFromService, resolveServiceUrl, serviceFetch } from '$lib/platform';
import { saveAnswer } from '$lib/documents/download';

/** Reads a service path and saves its bytes under `fileName`; throws with the service's text when refused. */
export async function saveFromService(path: string, fileName: string): Promise<void> {
	const response = await serviceFetch(path);
	if (!response.ok) {
		const body = (await response.json().catch(() => null)) as { error?: unknown; message?: unknown } | null;
		const text = typeof body?.error === 'string' ? body.error : typeof body?.message === 'string' ? body.message : '';
		throw new Error(text || `Download failed: ${response.status}`);
	}
	// the name is ours, whatever the answer's Content-Disposition says
	await saveAnswer(new Response(await response.blob()), fileName);
}

/** Opens a service file in a new window; the desktop web view saves it instead. */
export async function openFromService(path: string, fileName: string): Promise<void> {
	if (isDesktop()) {
		await downloadFromService(path, fileName);
		return;
	}
	window.open(resolveServiceUrl(path), '_blank', 'noopener');
}

/** The web address of a page of this site, for "Copy Link". */
export function pageLink(path: string): string {
	return new URL(path, window.location.href).href;
}

export async function copyText(text: string, done: string): Promise<{ ok: boolean; message: string }> {
	try {
		await navigator.clipboard.writeText(text);
		return { ok: true, message: done };
	} catch {
		return { ok: false, message: 'Failed to copy to clipboard' };
	}
}
