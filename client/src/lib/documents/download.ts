/** Saving the bytes of a document answer under the name its `Content-Disposition` gives. */
import { dispositionFileName } from './format';

const OBJECT_URL_LIFETIME_MS = 10_000;

/** Saves a successful answer's body; throws for a failed one. */
export async function saveAnswer(response: Response, fallbackName: string): Promise<string> {
	if (!response.ok) throw new Error(`Download failed: ${response.status}`);
	const name = dispositionFileName(response.headers.get('Content-Disposition'), fallbackName);
	const blob = await response.blob();
	const objectUrl = URL.createObjectURL(blob);
	const link = document.createElement('a');
	link.href = objectUrl;
	link.download = name;
	link.style.display = 'none';
	document.body.appendChild(link);
	link.click();
	link.remove();
	// The browser (and WebKit) starts the download after the click returns.
	setTimeout(() => URL.revokeObjectURL(objectUrl), OBJECT_URL_LIFETIME_MS);
	return name;
}
