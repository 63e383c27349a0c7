import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resultHref } from './api';
import { trailLayout } from './breadcrumbs';
import { buildTrail, crumbsFromPath } from './crumbs';
import { toolSettingsMenu } from './tool-settings-menu';
import { RECENT_SEARCHES_KEY, readRecentSearches, rememberSearch } from './recent-searches';
import { SearchQuery } from './search-query';

describe('breadcrumb trail', () => {
	it.each([
		[300, 3, { collapsed: true, crumbMaxWidth: 98 }],
		[300, 2, { collapsed: false, crumbMaxWidth: 126 }],
		[100, 2, { collapsed: false, crumbMaxWidth: 50 }],
		[1200, 4, { collapsed: false, crumbMaxWidth: 200 }],
		[null, 5, { collapsed: false, crumbMaxWidth: 50 }],
		[200, 3, { collapsed: true, crumbMaxWidth: 80 }]
	])('%s px with %s crumbs', (width, count, expected) => {
		expect(trailLayout(width, count)).toEqual(expected);
	});
});

describe('recent searches', () => {
	function storage(initial?: string) {
		const items = new Map<string, string>(initial ? [[RECENT_SEARCHES_KEY, initial]] : []);
		return { getItem: (key: string) => items.get(key) ?? null, setItem: (key: string, value: string) => void items.set(key, value) };
	}

	it('keeps one entry per text, newest first, at most five', () => {
		const store = storage();
		for (const query of ['a1', 'b2', 'a1', 'c3', 'd4', 'e5', 'f6']) rememberSearch(store, query);
		expect(readRecentSearches(store)).toEqual(['f6', 'e5', 'd4', 'c3', 'a1']);
	});

	it('starts empty on an unreadable list and survives a failing store', () => {
		expect(readRecentSearches(storage('{oops'))).toEqual([]);
		const failing = {
			getItem: () => null,
			setItem: () => {
				throw new Error('quota');
			}
		};
		expect(rememberSearch(failing, 'slab')).toEqual(['slab']);
	});
});

describe('search requests', () => {
	beforeEach(() => vi.useFakeTimers());
	afterEach(() => vi.useRealTimers());

	it('sends nothing for "a" and one request 300 ms after "ab"', async () => {
		const request = vi.fn(async (query: string) => ({ query }));
		const search = new SearchQuery(request);
		search.input('a');
		await vi.advanceTimersByTimeAsync(1000);
		expect(request).not.toHaveBeenCalled();
		search.input('a');
		await vi.advanceTimersByTimeAsync(100);
		search.input('ab');
		await vi.advanceTimersByTimeAsync(299);
		expect(request).not.toHaveBeenCalled();
		await vi.advanceTimersByTimeAsync(1);
		expect(request).toHaveBeenCalledTimes(1);
		expect(request).toHaveBeenCalledWith('ab');
		expect(search.results).toEqual({ query: 'ab' });
	});

	it('drops the answer of an older text and keeps results when a request fails', async () => {
		let release!: (value: { query: string }) => void;
		const request = vi
			.fn<(query: string) => Promise<{ query: string } | null>>()
			.mockImplementationOnce(() => new Promise((done) => (release = done)))
			.mockImplementationOnce(async () => ({ query: 'beam' }))
			.mockImplementationOnce(async () => {
				throw new Error('offline');
			});
		const search = new SearchQuery(request);
		search.input('bea');
		await vi.advanceTimersByTimeAsync(300);
		search.input('beam');
		await vi.advanceTimersByTimeAsync(300);
		release({ query: 'bea' });
		await vi.advanceTimersByTimeAsync(0);
		expect(search.results).toEqual({ query: 'beam' });
		search.input('beams');
		await vi.advanceTimersByTimeAsync(300);
		expect(search.results).toEqual({ query: 'beam' });
		expect(search.searching).toBe(false);
	});
});

describe('tool settings menu', () => {
	it.each([
		[
			'/o1/p1/mail/create',
			true,
			[
				['User Settings', '/settings/tools/mail', false],
				['Project Settings', '/o1/p1/tools/mail-templates', false],
				['Organisation Settings', '/o1/tools/mail-templates', false]
			]
		],
		[
			'/o1/p1/mail/create',
			false,
			[
				['User Settings', '/settings/tools/mail', false],
				['Project Settings', '/o1/p1/tools/mail-templates', true],
				['Organisation Settings', '/o1/tools/mail-templates', true]
			]
		],
		[
			'/o1/procurement/create',
			true,
			[
				['User Settings', '/settings/tools/procurement', false],
				['Organisation Settings', '/o1/tools/procurement', false]
			]
		],
		[
			'/o1/p1/documents/register/',
			true,
			[
				['User Settings', '/settings/tools/documents', false],
				['Project Settings', '/o1/p1/tools/document-templates', false],
				['Organisation Settings', '/o1/tools/document-templates', false]
			]
		]
	])('%s (host %s)', (pathname, host, expected) => {
		const [organisationId, projectId] = pathname.split('/').slice(1, 3);
		const menu = toolSettingsMenu({
			pathname,
			organisationId,
			projectId: projectId === 'procurement' ? undefined : projectId,
			isHostOrganisation: host
		});
		expect(menu?.map((entry) => [entry.label, entry.href, entry.disabled])).toEqual(expected);
	});

	it('is absent elsewhere', () =>
		expect(toolSettingsMenu({ pathname: '/o1/p1/documents/upload', organisationId: 'o1', projectId: 'p1' })).toBeNull());
});

describe('breadcrumb trail content', () => {
	it('names the organisation and project when known, then the page crumbs with the section icon', () => {
		const route = {
			pathname: '/o1/p1/documents/d-123',
			organisationId: 'o1',
			projectId: 'p1',
			params: { organisationId: 'o1', projectId: 'p1', documentId: 'd-123' }
		};
		const items = crumbsFromPath(route);
		expect(items).toEqual([
			{ label: 'Documents', href: '/o1/p1/documents' },
			{ label: 'Document', href: '/o1/p1/documents/d-123' }
		]);
		const trail = buildTrail({ route, organisationName: 'Quay Co', projectName: null, items });
		expect(trail.crumbs.map((crumb) => [crumb.label, crumb.href, crumb.icon])).toEqual([
			['Quay Co', '/o1', 'building'],
			['Documents', '/o1/p1/documents', 'documents'],
			['Document', '/o1/p1/documents/d-123', 'documents']
		]);
		expect(trail.switcher).toEqual(['organisation', null, null]);
		expect(crumbsFromPath({ pathname: '/o1/user-applications', organisationId: 'o1' })).toEqual([
			{ label: 'User Applications', href: '/o1/user-applications' }
		]);
	});

	it('places search results under the current project or organisation', () => {
		expect(resultHref('/directory/people', 'o1', 'p1')).toBe('/o1/p1/directory/people');
		expect(resultHref('settings', 'o1')).toBe('/o1/settings');
	});
});
