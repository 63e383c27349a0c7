// The attribute rules shared with the service's sanitiser. The whole sanitiser runs in a real
// browser (tests/e2e/mail-read.test.ts): DOMPurify does not work under happy-dom.
import { describe, expect, it } from 'vitest';
import { allowedClasses, allowedStyle, imageAllowed, linkAllowed } from './safe-html';

describe('rich text attribute rules', () => {
	it.each([
		['https://example.com/a', true],
		['mailto:a@b.com', true],
		['/brenso/x/y', true],
		['#top', true],
		['javascript:alert(1)', false],
		[' JaVa\tScRiPt:alert(1)', false],
		['java\u0000script:alert(1)', false],
		['data:text/html,<script>alert(1)</script>', false],
		['vbscript:x', false],
		['tel:123', false]
	])('link %j allowed: %s', (address, expected) => {
		expect(linkAllowed(address)).toBe(expected);
	});

	it.each([
		['/api/files/mail-images/a.png', true],
		['https://example.com/a.png', true],
		['//evil.example/a.png', false],
		['data:image/svg+xml,<svg onload=alert(1)>', false],
		['images/a.png', false]
	])('image %j allowed: %s', (address, expected) => {
		expect(imageAllowed(address)).toBe(expected);
	});

	it('keeps only the editor’s classes and styles', () => {
		expect(allowedClasses('mail-sig-start-abc12 evil hidden language-c++ mail-sig-end-x')).toBe(
			'mail-sig-start-abc12 hidden language-c++ mail-sig-end-x'
		);
		expect(allowedStyle('text-align: CENTER; background:url(javascript:x); display:none; position:fixed')).toBe('text-align: center; display: none');
		expect(allowedStyle('color: red')).toBe('');
	});
});
