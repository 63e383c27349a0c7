import { describe, expect, it } from 'vitest';
import { TABS_STORAGE_KEY, TabSet, type TabHost } from './tabs';
import { tabTitle, titleFromPath } from './tab-title';
import { zoomIn, zoomOut, resetZoom } from './zoom';

function memoryStorage(initial?: string) {
	const items = new Map<string, string>(initial === undefined ? [] : [[TABS_STORAGE_KEY, initial]]);
	return { getItem: (key: string) => items.get(key) ?? null, setItem: (key: string, value: string) => void items.set(key, value), items };
}

function harness(initial?: string) {
	const storage = memoryStorage(initial);
	const visits: string[] = [];
	let hidden = 0;
	let counter = 0;
	const host: TabHost = {
		navigate: (url) => void visits.push(url),
		hideWindow: () => void hidden++,
		storage,
		newId: () => `t${++counter}`
	};
	const set = new TabSet(host);
	return { set, visits, storage, hidden: () => hidden };
}

const stored = (storage: ReturnType<typeof memoryStorage>) => JSON.parse(storage.items.get(TABS_STORAGE_KEY)!);

describe('desktop tabs', () => {
	it('starts one tab on the current address, or takes the stored set and goes to its active tab', () => {
		const fresh = harness();
		fresh.set.start('/o1/p1/documents/register');
		expect(stored(fresh.storage)).toEqual({ tabs: [{ id: 't1', url: '/o1/p1/documents/register', title: 'Documents' }], activeTabId: 't1' });

		const kept = harness(
			JSON.stringify({
				tabs: [
					{ id: 'a', url: '/a', title: 'A' },
					{ id: 'b', url: '/b?x=1', title: 'B' }
				],
				activeTabId: 'b'
			})
		);
		kept.set.start('/dashboard');
		expect(kept.set.activeTabId).toBe('b');
		expect(kept.visits).toEqual(['/b?x=1']);

		const broken = harness('{not json');
		broken.set.start('/settings');
		expect(broken.set.tabs.map((tab) => tab.url)).toEqual(['/settings']);
	});

	it.each([
		['the active middle tab activates the one that took its place', 't2', 't3', ['/c']],
		['the active last tab activates the new last tab', 't3', 't2', ['/b']],
		['an inactive tab keeps the active one', 't1', 't3', []]
	])('closing %s', (_, close, active, visits) => {
		const h = harness();
		h.set.start('/a');
		h.set.create('/b');
		h.set.create('/c');
		if (close === 't2') h.set.switchTo('t2');
		h.visits.length = 0;
		h.set.close(close);
		expect(h.set.activeTabId).toBe(active);
		expect(h.visits).toEqual(visits);
		expect(h.set.tabs.map((tab) => tab.id)).not.toContain(close);
		expect(stored(h.storage).activeTabId).toBe(active);
	});

	it('closing the only tab hides the window and keeps the tab; unknown ids do nothing', () => {
		const h = harness();
		h.set.start('/dashboard');
		h.set.close('nope');
		h.set.close('t1');
		expect(h.hidden()).toBe(1);
		expect(h.set.tabs).toHaveLength(1);
	});

	it('a background tab does not navigate; following rewrites only the active tab, not during a switch', async () => {
		const h = harness();
		h.set.start('/dashboard');
		h.set.create('/o1/mail', 'Site diary', false);
		expect(h.visits).toEqual([]);
		expect(h.set.tabs[1]!.title).toBe('Site diary');
		h.set.follow('/o1/p1/contracts', 'Brenso', tabTitle);
		expect(h.set.tabs[0]).toMatchObject({ url: '/o1/p1/contracts', title: 'Contracts' });
		let finish!: () => void;
		const slow = new TabSet({
			...{ hideWindow() {}, storage: null, newId: () => 'x' + Math.random() },
			navigate: () => new Promise<void>((done) => (finish = done))
		});
		slow.start('/a');
		slow.create('/b', undefined, false);
		slow.switchTo(slow.tabs[1]!.id);
		slow.follow('/elsewhere', 'Elsewhere', tabTitle);
		expect(slow.active!.url).toBe('/b');
		finish();
		await new Promise((resolve) => setTimeout(resolve, 0));
		slow.follow('/b/next', 'Next', tabTitle);
		expect(slow.active!.url).toBe('/b/next');
	});
});

describe('tab titles', () => {
	it.each([
		['/o1/p1/documents/register', '', 'Documents'],
		['/o1/p1/contracts/c-123456789012345678', 'Brenso', 'Contracts'],
		['/settings/account/profile', '', 'Profile'],
		['/o1/site-diary', '', 'Site Diary'],
		['/o1/user-applications', '', 'O1'],
		['/x1234567890123456789/y1234567890123456789', '', 'New Tab'],
		['/o1/p1/dashboard', 'Register | Brenso', 'Register | Brenso']
	])('%s titled %j is %j', (path, documentTitle, expected) => {
		expect(tabTitle(documentTitle, path)).toBe(expected);
	});

	it('ignores the query', () => expect(titleFromPath('/o1/quality?tab=open')).toBe('Quality & Safety'));
});

describe('zoom', () => {
	it('eleven steps in from 1.0 stop at 2.0; out from 0.6 reaches 0.5 and stops; menu then key gives 1.2', () => {
		let level = 1;
		for (let i = 0; i < 11; i++) level = zoomIn(level);
		expect(level).toBe(2);
		expect(zoomOut(0.6)).toBe(0.5);
		expect(zoomOut(0.5)).toBe(0.5);
		expect(zoomIn(zoomIn(1))).toBe(1.2);
		expect(resetZoom()).toBe(1);
	});
});

describe('desktop tabs after a full page load inside a running window', () => {
	it('keeps the loaded address in the active tab instead of going back', () => {
		const h = harness(JSON.stringify({ tabs: [{ id: 'a', url: '/auth?returnTo=%2Fx', title: 'Sign In' }], activeTabId: 'a' }));
		h.set.start('/o1/p1/documents/register', true);
		expect(h.visits).toEqual([]);
		expect(stored(h.storage).tabs).toEqual([{ id: 'a', url: '/o1/p1/documents/register', title: 'Documents' }]);
	});
});
