/**
 * The window of lines the editor draws. A long schedule keeps only the lines in (or near) the
 * scroll container's view in the document, with a spacer above and below standing in for the
 * rest, so an interaction redraws a few dozen lines whatever the length of the list.
 *
 * Offsets here are in "line space": 0 is the top of the first line, and `scrollTop` is how far the
 * lines have scrolled under the (sticky) column headers. Every line has the same height.
 */

/** Lines drawn beyond each edge of the view, so a short scroll or a Tab lands on a drawn line. */
export const OVERSCAN = 6;
/** The view's height while the container has none yet (not laid out). */
export const FALLBACK_VIEW = 800;
/** A line's height until one on screen has been measured. */
export const ESTIMATED_LINE = 41;
/** Drag auto-scroll: the band inside each edge of the view that scrolls (px). */
export const SCROLL_EDGE = 48;
/** Drag auto-scroll: the largest step per frame, at the very edge (px). */
export const SCROLL_STEP = 24;

/** Lines `first` up to (not including) `end`. */
export interface Span {
	first: number;
	end: number;
}

/** The lines to draw: those in the view and `overscan` more on each side. */
export function visibleSpan(count: number, lineHeight: number, scrollTop: number, viewHeight: number, overscan = OVERSCAN): Span {
	if (count <= 0) return { first: 0, end: 0 };
	const height = lineHeight > 0 ? lineHeight : ESTIMATED_LINE;
	const view = viewHeight > 0 ? viewHeight : FALLBACK_VIEW;
	// A scroll position past the end (the list just got shorter) shows the last screenful.
	const top = Math.max(0, Math.min(scrollTop, count * height - view));
	const first = Math.max(0, Math.floor(top / height) - overscan);
	const end = Math.min(count, Math.ceil((top + view) / height) + overscan);
	return { first, end: Math.max(end, first) };
}

/** A run of drawn lines, or a spacer of the height of the lines it stands for. */
export type Piece = { kind: 'lines'; first: number; end: number } | { kind: 'gap'; height: number };

/**
 * The span plus pinned lines (the one being edited, dragged or holding the focus, which must stay
 * in the document wherever the view is), in order, with a spacer for every run of lines left out.
 * Pinned indices outside 0..count-1 are ignored.
 */
export function pieces(count: number, lineHeight: number, span: Span, pinned: Iterable<number> = []): Piece[] {
	const runs: Span[] = [];
	if (span.end > span.first) runs.push({ first: span.first, end: span.end });
	for (const index of pinned) if (Number.isInteger(index) && index >= 0 && index < count) runs.push({ first: index, end: index + 1 });
	runs.sort((a, b) => a.first - b.first);

	const result: Piece[] = [];
	let at = 0;
	for (const run of runs) {
		if (run.end <= at) continue;
		const first = Math.max(run.first, at);
		const last = result[result.length - 1];
		if (first > at) result.push({ kind: 'gap', height: (first - at) * lineHeight });
		else if (last?.kind === 'lines') {
			last.end = run.end;
			at = run.end;
			continue;
		}
		result.push({ kind: 'lines', first, end: run.end });
		at = run.end;
	}
	if (count > at) result.push({ kind: 'gap', height: (count - at) * lineHeight });
	return result;
}

/**
 * The scroll position that shows line `index` whole, moving as little as possible: unchanged when
 * it is already in view, else the line at the top (coming from below the view's top) or at the
 * bottom (coming from under its bottom).
 */
export function scrollToShow(index: number, lineHeight: number, scrollTop: number, viewHeight: number): number {
	const top = index * lineHeight;
	const bottom = top + lineHeight;
	if (top < scrollTop) return top;
	if (viewHeight > 0 && bottom > scrollTop + viewHeight) return Math.max(0, bottom - viewHeight);
	return scrollTop;
}

/**
 * How far to scroll this frame while a drag holds the pointer at `y`, given the view's `top` and
 * `bottom` (same coordinates): nothing in the middle, up (negative) inside the top band and down
 * inside the bottom band, faster closer to the edge and at full speed past it.
 */
export function autoScrollStep(y: number, top: number, bottom: number, edge = SCROLL_EDGE, step = SCROLL_STEP): number {
	// A view too short for two bands splits what it has.
	const band = Math.min(edge, (bottom - top) / 2);
	if (band <= 0) return 0;
	if (y < top + band) return -Math.ceil((step * Math.min(band, top + band - y)) / band);
	if (y > bottom - band) return Math.ceil((step * Math.min(band, y - (bottom - band))) / band);
	return 0;
}
