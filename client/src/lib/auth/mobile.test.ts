import { beforeEach, describe, expect, it, vi } from 'vitest';
import { authApi } from './api';
import { DEVICE_TOKEN_KEY, requestDeviceToken, restoreMobileSession } from './mobile';

let stored: Map<string, string>;

beforeEach(() => {
	sessionStorage.clear();
	stored = new Map();
	vi.stubGlobal('Capacitor', {
		isNativePlatform: () => true,
		Plugins: {
			Preferences: {
				get: async ({ key }: { key: string }) => ({ value: stored.get(key) ?? null }),
				set: async ({ key, value }: { key: string; value: string }) => void stored.set(key, value),
				remove: async ({ key }: { key: string }) => void stored.delete(key)
			}
		}
	});
});

describe('mobile device token', () => {
	it('keeps the token the service hands out', async () => {
		vi.spyOn(authApi, 'deviceToken').mockResolvedValue({ ok: true, data: { deviceToken: 'dev-1' } });
		await requestDeviceToken();
		expect(stored.get(DEVICE_TOKEN_KEY)).toBe('dev-1');
	});

	it('restores once per browser session and keeps the rotated token', async () => {
		stored.set(DEVICE_TOKEN_KEY, 'dev-1');
		const restore = vi.spyOn(authApi, 'restoreSession').mockResolvedValue({ ok: true, data: { newDeviceToken: 'dev-2' } });
		expect(await restoreMobileSession()).toBe(true);
		expect(await restoreMobileSession()).toBe(false);
		expect(restore).toHaveBeenCalledTimes(1);
		expect(restore).toHaveBeenCalledWith('dev-1');
		expect(stored.get(DEVICE_TOKEN_KEY)).toBe('dev-2');
	});

	it('forgets a refused token but keeps it when the service cannot be reached', async () => {
		stored.set(DEVICE_TOKEN_KEY, 'dev-1');
		vi.spyOn(console, 'error').mockImplementation(() => undefined);
		vi.spyOn(authApi, 'restoreSession').mockRejectedValueOnce(new TypeError('offline'));
		expect(await restoreMobileSession()).toBe(false);
		expect(stored.get(DEVICE_TOKEN_KEY)).toBe('dev-1');

		sessionStorage.clear();
		vi.spyOn(authApi, 'restoreSession').mockResolvedValue({ ok: false, status: 401, error: 'Invalid or expired device token', fieldErrors: {} });
		expect(await restoreMobileSession()).toBe(false);
		expect(stored.has(DEVICE_TOKEN_KEY)).toBe(false);
	});
});
