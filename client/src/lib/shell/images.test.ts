// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { resolveImageRef } from './images';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: 'https://service.example.test/' }));

describe('image references', () => {
	it.each([
		['', null],
		[null, null],
		['Building', null],
		['https://cdn.example.com/logo.png', 'https://cdn.example.com/logo.png'],
		['/api/organisations/image/k1', '/api/organisations/image/k1'],
		['/api/projects/image/k2?t=5', '/api/projects/image/k2?t=5'],
		['organisations/k3', '/api/organisations/image/organisations/k3'],
		['projects/k4', '/api/projects/image/projects/k4'],
		['k5', '/api/organisations/image/k5']
	])('on the web %s → %s', (value, expected) => {
		expect(resolveImageRef(value)).toBe(expected);
	});

	it('on the desktop resolves service paths against the service origin', () => {
		vi.stubGlobal('__BRENSO__', { invoke: async () => null, listen: () => () => undefined });
		expect(resolveImageRef('k5')).toBe('https://service.example.test/api/organisations/image/k5');
		expect(resolveImageRef('http://elsewhere/x.png')).toBe('http://elsewhere/x.png');
	});
});
