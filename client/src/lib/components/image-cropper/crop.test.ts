import { describe, expect, it } from 'vitest';
import { cropArea, outputSize, uploadFileName } from './crop';

describe('cropper output', () => {
	it.each([
		[1200, 800, 400, 267],
		[800, 1200, 267, 400],
		[1000, 1000, 400, 400],
		[400, 300, 400, 300],
		[120, 90, 120, 90],
		[1600, 900, 400, 225],
		[401, 2, 400, 2]
	])('%i×%i → %i×%i', (width, height, outWidth, outHeight) => {
		expect(outputSize(width, height)).toEqual({ width: outWidth, height: outHeight });
	});

	it('at zoom 1 without moving, a square frame takes the centred square of a wide image', () => {
		const area = cropArea({ width: 1000, height: 500 }, { width: 200, height: 200 }, 1, { x: 0, y: 0 });
		expect([area.x, area.y, area.width, area.height].map((value) => Math.round(value * 1000) / 1000 + 0)).toEqual([250, 0, 500, 500]);
	});

	it('zooming in takes a smaller area; moving the image right shows more of its left side', () => {
		const area = cropArea({ width: 1000, height: 500 }, { width: 200, height: 200 }, 2, { x: 40, y: 0 });
		expect(area.width).toBeCloseTo(250);
		expect(area.x).toBeCloseTo(375 - 40 / area.scale);
	});

	it.each([
		['image/png', 'logo.png'],
		['image/webp', 'logo.webp'],
		['image/jpeg', 'logo.jpg'],
		['', 'logo.jpg']
	])('a %s upload is named %s', (type, name) => {
		expect(uploadFileName('logo', type)).toBe(name);
	});
});
