// A window's zoom level: 0.5 to 2.0 in tenths, shared by the menu and the keyboard.

export const MIN_ZOOM = 0.5;
export const MAX_ZOOM = 2;

const tenth = (value: number) => Math.round(value * 10) / 10;

export function zoomIn(level: number): number {
	return level >= MAX_ZOOM ? level : Math.min(MAX_ZOOM, tenth(level + 0.1));
}

export function zoomOut(level: number): number {
	return level <= MIN_ZOOM ? level : Math.max(MIN_ZOOM, tenth(level - 0.1));
}

export function resetZoom(): number {
	return 1;
}
