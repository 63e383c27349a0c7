// How the breadcrumb trail fits its width: each crumb gets an equal share, and a trail of more
// than two crumbs whose share would drop under 100 pixels collapses to first, ellipsis, last.

export interface TrailLayout {
	collapsed: boolean;
	/** The widest a crumb may be drawn, in pixels. */
	crumbMaxWidth: number;
}

const GAP = 16;
const PADDING = 32;

/** `width` is the measured width of the trail, or null before it is known. */
export function trailLayout(width: number | null, count: number): TrailLayout {
	if (width === null) return { collapsed: false, crumbMaxWidth: 50 };
	const share = (width - GAP * (count - 1) - PADDING) / Math.max(count, 1);
	if (count > 2 && share < 100) return { collapsed: true, crumbMaxWidth: Math.max(80, (width - 72 - PADDING) / 2) };
	return { collapsed: false, crumbMaxWidth: Math.max(50, Math.min(200, share)) };
}
