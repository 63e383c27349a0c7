import { beforeEach, describe, expect, it, vi } from 'vitest';
import { toast } from 'svelte-sonner';
import * as platform from '$lib/platform';
import { connectivity } from './connectivity.svelte';
import { errorTexts, shouldLeaveForSignIn } from './error-page';
import { needsOnboarding } from './onboarding';
import { readSidebarOpen, sidebarCookie } from './sidebar-state';

vi.mock('$lib/platform', async (original) => ({
	...(await original<typeof import('$lib/platform')>()),
	notifyDesktop: vi.fn(async () => undefined)
}));
vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: '' }));

describe('connectivity', () => {
	beforeEach(() => vi.mocked(platform.notifyDesktop).mockClear());

	it('reports only changes, with a toast and a desktop notification each', () => {
		const error = vi.spyOn(toast, 'error');
		const success = vi.spyOn(toast, 'success');
		const target = new EventTarget() as Window;
		Object.assign(target, { navigator: { onLine: true } });
		const stop = connectivity.start(target);
		expect(connectivity.online).toBe(true);

		target.dispatchEvent(new Event('online'));
		expect(success).not.toHaveBeenCalled();

		target.dispatchEvent(new Event('offline'));
		target.dispatchEvent(new Event('offline'));
		expect(connectivity.online).toBe(false);
		expect(error).toHaveBeenCalledTimes(1);
		expect(error).toHaveBeenCalledWith("You're offline", { description: 'Some features may be unavailable' });

		target.dispatchEvent(new Event('online'));
		expect(success).toHaveBeenCalledWith("You're back online");
		expect(vi.mocked(platform.notifyDesktop).mock.calls).toEqual([
			['Network Lost', "You're offline — some features may be unavailable"],
			['Network Restored', "You're back online"]
		]);

		stop();
		target.dispatchEvent(new Event('offline'));
		expect(connectivity.online).toBe(true);
	});

	it('starts offline without reporting it', () => {
		const error = vi.spyOn(toast, 'error');
		const target = Object.assign(new EventTarget(), { navigator: { onLine: false } }) as unknown as Window;
		connectivity.start(target)();
		expect(connectivity.online).toBe(false);
		expect(error).not.toHaveBeenCalled();
	});
});

describe('sidebar state cookie', () => {
	it.each([
		['', true],
		['sidebar:state=false', false],
		['theme=x; sidebar:state=true; other=1', true],
		['a=1; sidebar:state=false', false]
	])('%j → open %s', (cookie, open) => {
		expect(readSidebarOpen(cookie)).toBe(open);
	});

	it('is kept for seven days on the whole site', () => {
		expect(sidebarCookie(false)).toBe('sidebar:state=false; path=/; max-age=604800');
	});
});

describe('error page', () => {
	it.each([
		[404, 'Page Not Found'],
		[403, 'Access Denied'],
		[410, 'Link Expired'],
		[500, 'Server Error'],
		[418, 'Something went wrong']
	])('%i → %s', (status, title) => {
		expect(errorTexts(status).title).toBe(title);
	});

	it.each([
		['/auth', false],
		['/auth/verify-email', false],
		['/authority', true],
		['/o/p/mail', true]
	])('on native kinds a 500 at %s leaves for sign-in: %s', (path, leaves) => {
		expect(shouldLeaveForSignIn(path)).toBe(leaves);
	});
});

it.each([
	[{ id: 'u', firstName: '' }, true],
	[{ id: 'u', firstName: 'Ada' }, false],
	[{ id: 'u', firstName: 'Ada', onboardingComplete: false }, true],
	[{ id: 'u', onboardingComplete: true }, false]
])('onboarding is due for %j: %s', (user, due) => {
	expect(needsOnboarding(user)).toBe(due);
});
