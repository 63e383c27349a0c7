import { beforeEach, describe, expect, it, vi } from 'vitest';
import { commandsOf, installFakeHost, type HostHandler } from './testing/fake-host';

type NotifyModule = typeof import('./notify');
let notifyDesktop: NotifyModule['notifyDesktop'];

beforeEach(async () => {
	// The permission answer lives for the page's life: each test starts a fresh page.
	vi.resetModules();
	({ notifyDesktop } = await import('./notify'));
});

function host(overrides: Record<string, HostHandler> = {}) {
	return installFakeHost({
		notification_is_permission_granted: () => false,
		notification_request_permission: () => 'granted',
		notification_notify: () => null,
		...overrides
	});
}

describe('notifyDesktop', () => {
	it('shows nothing while the window has the focus', async () => {
		const { calls } = host();
		vi.spyOn(document, 'hasFocus').mockReturnValue(true);
		await notifyDesktop('Network Lost', "You're offline");
		expect(calls).toEqual([]);
	});

	it('asks for permission once and remembers the answer', async () => {
		const { calls } = host();
		vi.spyOn(document, 'hasFocus').mockReturnValue(false);
		await Promise.all([notifyDesktop('A', 'first'), notifyDesktop('B', 'second')]);
		await notifyDesktop('C', 'third');
		expect(commandsOf(calls)).toEqual([
			'notification_is_permission_granted',
			'notification_request_permission',
			'notification_notify',
			'notification_notify',
			'notification_notify'
		]);
		expect(calls.filter((c) => c.cmd === 'notification_notify').map((c) => c.args)).toEqual([
			{ title: 'A', body: 'first' },
			{ title: 'B', body: 'second' },
			{ title: 'C', body: 'third' }
		]);
	});

	it('does not ask again when permission is already granted', async () => {
		const { calls } = host({ notification_is_permission_granted: () => true });
		vi.spyOn(document, 'hasFocus').mockReturnValue(false);
		await notifyDesktop('A', 'b');
		expect(commandsOf(calls)).toEqual(['notification_is_permission_granted', 'notification_notify']);
	});

	it.each(['denied', 'default'])('shows nothing and never asks again after "%s"', async (answer) => {
		const { calls } = host({ notification_request_permission: () => answer });
		vi.spyOn(document, 'hasFocus').mockReturnValue(false);
		await notifyDesktop('A', 'b');
		await notifyDesktop('A', 'b');
		expect(commandsOf(calls)).toEqual(['notification_is_permission_granted', 'notification_request_permission']);
	});

	it('swallows every host failure', async () => {
		host({
			notification_notify: () => {
				throw 'notification service unavailable';
			}
		});
		vi.spyOn(document, 'hasFocus').mockReturnValue(false);
		await expect(notifyDesktop('A', 'b')).resolves.toBeUndefined();
	});
});
