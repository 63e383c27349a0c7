/** The rules of the image cropper: output size, encoding, and the file name of an upload. */

export const MAX_OUTPUT_SIDE = 400;
export const JPEG_QUALITY = 0.85;
export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 3;

/** The output keeps the crop's proportions; a longer side above 400 px is brought down to 400. */
export function outputSize(width: number, height: number, limit = MAX_OUTPUT_SIDE): { width: number; height: number } {
	const longer = Math.max(width, height);
	if (longer <= limit) return { width: Math.round(width), height: Math.round(height) };
	const scale = limit / longer;
	return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

export interface Frame {
	width: number;
	height: number;
}

/**
 * The part of the image inside the crop frame, in image pixels. The image is drawn centred, scaled
 * so that at zoom 1 it just covers the frame, and moved by `offset` (frame pixels).
 */
export function cropArea(
	image: { width: number; height: number },
	frame: Frame,
	zoom: number,
	offset: { x: number; y: number }
): { x: number; y: number; width: number; height: number; scale: number } {
	const scale = Math.max(frame.width / image.width, frame.height / image.height) * zoom;
	const left = frame.width / 2 + offset.x - (image.width * scale) / 2;
	const top = frame.height / 2 + offset.y - (image.height * scale) / 2;
	return { x: -left / scale, y: -top / scale, width: frame.width / scale, height: frame.height / scale, scale };
}

/** Uploads are named after their role and type: png and webp keep theirs, everything else is jpg. */
export function uploadFileName(base: 'logo' | 'photo' | 'avatar', mimeType: string): string {
	const ext = mimeType === 'image/png' ? 'png' : mimeType === 'image/webp' ? 'webp' : 'jpg';
	return `${base}.${ext}`;
}

/** Fetches the cropper's object URL back and wraps it as the file to upload. */
export async function croppedFile(objectUrl: string, base: 'logo' | 'photo' | 'avatar'): Promise<File> {
	const blob = await (await fetch(objectUrl)).blob();
	return new File([blob], uploadFileName(base, blob.type), { type: blob.type || 'image/jpeg' });
}

/** Draws the crop onto a canvas (scaled down when needed) and encodes it as JPEG; returns an object URL. */
export async function renderCrop(
	source: CanvasImageSource & { width: number; height: number },
	area: { x: number; y: number; width: number; height: number }
): Promise<string> {
	const size = outputSize(area.width, area.height);
	const canvas = document.createElement('canvas');
	canvas.width = size.width;
	canvas.height = size.height;
	const context = canvas.getContext('2d');
	if (!context) throw new Error('Canvas is not available');
	// JPEG has no transparency: parts outside the image (zoomed out) become white, not black.
	context.fillStyle = '#ffffff';
	context.fillRect(0, 0, size.width, size.height);
	context.imageSmoothingEnabled = true;
	context.imageSmoothingQuality = 'high';
	context.drawImage(source, area.x, area.y, area.width, area.height, 0, 0, size.width, size.height);
	const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', JPEG_QUALITY));
	if (!blob) throw new Error('The image could not be encoded');
	return URL.createObjectURL(blob);
}

/** A copy of the image turned a quarter clockwise, as a canvas. */
export function rotateQuarter(source: CanvasImageSource & { width: number; height: number }): HTMLCanvasElement {
	const canvas = document.createElement('canvas');
	canvas.width = source.height;
	canvas.height = source.width;
	const context = canvas.getContext('2d');
	if (!context) throw new Error('Canvas is not available');
	context.translate(canvas.width, 0);
	context.rotate(Math.PI / 2);
	context.drawImage(source, 0, 0);
	return canvas;
}
