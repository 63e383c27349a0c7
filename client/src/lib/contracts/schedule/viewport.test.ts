import { describe, expect, it } from 'vitest';
import { FALLBACK_VIEW, autoScrollStep, pieces, scrollToShow, visibleSpan, type Piece, type Span } from './viewport';

describe('visibleSpan', () => {
	it.each<{ name: string; args: [number, number, number, number, number]; span: Span }>([
		// count, line, scrollTop, view, overscan → first, end
		{ name: 'top of a long list', args: [2000, 40, 0, 400, 5], span: { first: 0, end: 15 } },
		{ name: 'scrolled to a line boundary', args: [2000, 40, 4000, 400, 5], span: { first: 95, end: 115 } },
		{ name: 'scrolled into the middle of a line', args: [2000, 40, 4010, 400, 5], span: { first: 95, end: 116 } },
		{ name: 'bottom of the list', args: [2000, 40, 79600, 400, 5], span: { first: 1985, end: 2000 } },
		{ name: 'past the end after the list got shorter', args: [100, 40, 50000, 400, 5], span: { first: 85, end: 100 } },
		{ name: 'a list shorter than the view', args: [6, 40, 0, 400, 5], span: { first: 0, end: 6 } },
		{ name: 'an empty list', args: [0, 40, 0, 400, 5], span: { first: 0, end: 0 } },
		{ name: 'negative scroll (overscroll bounce)', args: [2000, 40, -30, 400, 0], span: { first: 0, end: 10 } },
		{ name: 'fractional line height', args: [2000, 40.5, 810, 405, 0], span: { first: 20, end: 30 } }
	])('$name', ({ args: [count, line, top, view, overscan], span }) => {
		expect(visibleSpan(count, line, top, view, overscan)).toEqual(span);
	});

	it('assumes a view before the container is laid out', () => {
		expect(visibleSpan(2000, 40, 0, 0, 0)).toEqual({ first: 0, end: FALLBACK_VIEW / 40 });
	});
});

describe('pieces', () => {
	const lines = (first: number, end: number): Piece => ({ kind: 'lines', first, end });
	const gap = (height: number): Piece => ({ kind: 'gap', height });
	it.each([
		{ name: 'spacers above and below the span', span: [10, 20], pinned: [], expected: [gap(400), lines(10, 20), gap(3200)] },
		{ name: 'no spacer at the top', span: [0, 20], pinned: [], expected: [lines(0, 20), gap(3200)] },
		{ name: 'no spacer at the bottom', span: [80, 100], pinned: [], expected: [gap(3200), lines(80, 100)] },
		{ name: 'a pinned line above the span', span: [50, 60], pinned: [3], expected: [gap(120), lines(3, 4), gap(1840), lines(50, 60), gap(1600)] },
		{ name: 'a pinned line below the span', span: [0, 10], pinned: [99], expected: [lines(0, 10), gap(3560), lines(99, 100)] },
		{ name: 'pinned lines inside or next to the span', span: [10, 20], pinned: [12, 20, 9], expected: [gap(360), lines(9, 21), gap(3160)] },
		{ name: 'the same line pinned twice', span: [10, 20], pinned: [40, 40], expected: [gap(400), lines(10, 20), gap(800), lines(40, 41), gap(2360)] },
		{ name: 'pinned lines outside the list are ignored', span: [0, 10], pinned: [-1, 100, 2.5], expected: [lines(0, 10), gap(3600)] }
	])('$name', ({ span, pinned, expected }) => {
		expect(pieces(100, 40, { first: span[0]!, end: span[1]! }, pinned)).toEqual(expected);
	});

	it('accounts for every line exactly once', () => {
		const result = pieces(500, 10, { first: 200, end: 240 }, [5, 480, 239, 241]);
		let total = 0;
		for (const piece of result) total += piece.kind === 'gap' ? piece.height / 10 : piece.end - piece.first;
		expect(total).toBe(500);
	});
});

describe('scrollToShow', () => {
	it.each<{ name: string; args: [number, number, number, number]; top: number }>([
		// index, line, scrollTop, view → scrollTop
		{ name: 'a line in view stays put', args: [12, 40, 400, 400], top: 400 },
		{ name: 'the first line wholly in view', args: [10, 40, 400, 400], top: 400 },
		{ name: 'the last line wholly in view', args: [19, 40, 400, 400], top: 400 },
		{ name: 'a line above comes in at the top', args: [3, 40, 400, 400], top: 120 },
		{ name: 'a line partly above comes in at the top', args: [9, 40, 390, 400], top: 360 },
		{ name: 'a line below comes in at the bottom', args: [50, 40, 400, 400], top: 1640 },
		{ name: 'a line partly below comes in at the bottom', args: [20, 40, 400, 400], top: 440 },
		{ name: 'the first line from far down', args: [0, 40, 8000, 400], top: 0 },
		{ name: 'an unmeasured view only scrolls up', args: [50, 40, 400, 0], top: 400 }
	])('$name', ({ args: [index, line, scrollTop, view], top }) => {
		expect(scrollToShow(index, line, scrollTop, view)).toBe(top);
	});
});

describe('autoScrollStep', () => {
	it.each([
		// y, top, bottom (edge 40, step 20) → step
		{ name: 'middle of the view', y: 300, step: 0 },
		{ name: 'just outside the top band', y: 140, step: 0 },
		{ name: 'halfway into the top band', y: 120, step: -10 },
		{ name: 'at the top edge', y: 100, step: -20 },
		{ name: 'above the view', y: 20, step: -20 },
		{ name: 'just outside the bottom band', y: 460, step: 0 },
		{ name: 'a quarter into the bottom band', y: 470, step: 5 },
		{ name: 'at the bottom edge', y: 500, step: 20 },
		{ name: 'below the view', y: 900, step: 20 }
	])('$name', ({ y, step }) => {
		expect(autoScrollStep(y, 100, 500, 40, 20)).toBe(step);
	});

	it('splits a view too short for two bands and does nothing without a view', () => {
		expect(autoScrollStep(110, 100, 140, 40, 20)).toBe(-10);
		expect(autoScrollStep(135, 100, 140, 40, 20)).toBe(15);
		expect(autoScrollStep(100, 100, 100, 40, 20)).toBe(0);
	});
});
