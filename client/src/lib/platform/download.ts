import { isDesktop } from './kind';
import { resolveServiceUrl, serviceFetch } from './service';

/** How long a downloaded file's object URL outlives the click that hands it to the web view. */
export const OBJECT_URL_LIFETIME_MS = 10_000;

function clickHiddenLink(href: string, fileName: string): void {
	const link = document.createElement('a');
	link.href = href;
	link.download = fileName;
	link.style.display = 'none';
	document.body.appendChild(link);
	link.click();
	link.remove();
}

/**
 * Saves the resource at a service path under the given file name.
 * On the desktop the bytes come through the host's HTTP client (it holds the session cookie), so a
 * failed answer throws "Download failed: <status>". Elsewhere the browser fetches the file itself.
 */
export async function downloadFromService(path: string, fileName: string): Promise<void> {
	if (!isDesktop()) {
		clickHiddenLink(resolveServiceUrl(path), fileName);
		return;
	}
	const response = await serviceFetch(path);
	if (!response.ok) throw new Error(`Download failed: ${response.status}`);
	const blob = await response.blob();
	const objectUrl = URL.createObjectURL(blob);
	clickHiddenLink(objectUrl, fileName);
	// WebKit starts the download after the click returns: release the URL once it has read it.
	setTimeout(() => URL.revokeObjectURL(objectUrl), OBJECT_URL_LIFETIME_MS);
}
