import { desktopBridgePresent, mobileContainerIsNative } from './host';

export type PlatformKind = 'web' | 'desktop' | 'mobile';

/** Desktop is tested first: a page that carries both containers' globals counts as desktop. */
export function getPlatformKind(): PlatformKind {
	if (desktopBridgePresent()) return 'desktop';
	if (mobileContainerIsNative()) return 'mobile';
	return 'web';
}

export function isDesktop(): boolean {
	return getPlatformKind() === 'desktop';
}

export function isMobile(): boolean {
	return getPlatformKind() === 'mobile';
}

export function isWeb(): boolean {
	return getPlatformKind() === 'web';
}

export function isNative(): boolean {
	return getPlatformKind() !== 'web';
}
