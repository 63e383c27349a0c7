import { describe, expect, it } from 'vitest';
import { nativeCallbackTarget, safeReturnTo } from './return-to';

describe('returnTo rule', () => {
	it.each([
		['/x', '/x'],
		['/projects/abc/documents?tab=2', '/projects/abc/documents?tab=2'],
		['/', '/'],
		['//evil.com', '/'],
		['///evil.com', '/'],
		['javascript:alert(1)', '/'],
		['/javascript:alert(1)', '/'],
		['/JavaScript:alert(1)', '/'],
		['/data:text/html,hi', '/'],
		['/VBScript:msgbox', '/'],
		['https://evil', '/'],
		['/\\evil.com', '/'],
		['/\t/evil.com', '/'],
		['', '/'],
		[undefined, '/'],
		[42, '/']
	])('%j becomes %j', (value, expected) => {
		expect(safeReturnTo(value)).toBe(expected);
	});

	it('uses the caller default', () => {
		expect(safeReturnTo('//evil.com', '/dashboard')).toBe('/dashboard');
	});
});

describe('native callback target', () => {
	it('uses the desktop scheme only for the desktop and encodes returnTo', () => {
		expect(nativeCallbackTarget('tok', '/a b?c=1&d', 'desktop')).toBe('brenso://oauth-callback?token=tok&returnTo=%2Fa%20b%3Fc%3D1%26d');
		expect(nativeCallbackTarget('tok', '/', 'mobile')).toBe('com.brenso.app://oauth-callback?token=tok&returnTo=%2F');
		expect(nativeCallbackTarget('tok', '/', 'anything')).toMatch(/^com\.brenso\.app:/);
	});
});
