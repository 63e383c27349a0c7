/**
 * The mobile container's side of the session: a device token kept in the container's preferences
 * lets the app restore its session after the container drops cookies, and the provider sign-in
 * runs in the container's in-app browser. Nothing here runs on the web or the desktop.
 */
import { authApi } from './api';

export const DEVICE_TOKEN_KEY = 'device_token';

interface PreferencesPlugin {
	get(options: { key: string }): Promise<{ value: string | null }>;
	set(options: { key: string; value: string }): Promise<void>;
	remove(options: { key: string }): Promise<void>;
}

interface BrowserPlugin {
	open(options: { url: string }): Promise<void>;
	close(): Promise<void>;
}

interface AppPlugin {
	addListener(event: 'appUrlOpen', handler: (data: { url: string }) => void): Promise<{ remove(): Promise<void> }>;
}

interface ContainerPlugins {
	Preferences?: PreferencesPlugin;
	Browser?: BrowserPlugin;
	App?: AppPlugin;
}

function plugins(): ContainerPlugins {
	const container = (globalThis as { Capacitor?: { Plugins?: ContainerPlugins } }).Capacitor;
	return container?.Plugins ?? {};
}

/** Asks the service for a device token and keeps it; a failure leaves the session as it is. */
export async function requestDeviceToken(): Promise<void> {
	try {
		const answer = await authApi.deviceToken();
		if (answer.ok) await plugins().Preferences?.set({ key: DEVICE_TOKEN_KEY, value: answer.data.deviceToken });
	} catch (error) {
		console.error('Failed to obtain device token:', error);
	}
}

export async function deleteDeviceToken(): Promise<void> {
	try {
		await plugins().Preferences?.remove({ key: DEVICE_TOKEN_KEY });
	} catch (error) {
		console.error('Failed to delete device token:', error);
	}
}

const APP_CALLBACK_PREFIX = 'com.brenso.app://oauth-callback';

/**
 * Opens the provider entry in the in-app browser and resolves with the callback URL once the
 * container reports it.
 */
export async function openInAppBrowser(url: string): Promise<string> {
	const { Browser, App } = plugins();
	if (!Browser || !App) throw new Error('The in-app browser is not available');
	return new Promise<string>((resolve, reject) => {
		let listener: { remove(): Promise<void> } | undefined;
		App.addListener('appUrlOpen', (data) => {
			if (!data.url.startsWith(APP_CALLBACK_PREFIX) && !data.url.includes('/auth/native-callback')) return;
			void listener?.remove();
			void Browser.close().catch(() => undefined);
			resolve(data.url);
		})
			.then((handle) => {
				listener = handle;
				return Browser.open({ url });
			})
			.catch(reject);
	});
}

/** Session-storage key: the restore below runs once per browser session. */
export const RESTORE_ATTEMPTED_KEY = 'sessionRestoreAttempted';

/**
 * For the root layout on mobile start-up without a session: trades the stored device token for a
 * new session once per browser session. Resolves `true` when a session was restored.
 */
export async function restoreMobileSession(): Promise<boolean> {
	try {
		if (sessionStorage.getItem(RESTORE_ATTEMPTED_KEY)) return false;
		sessionStorage.setItem(RESTORE_ATTEMPTED_KEY, '1');
	} catch {
		return false;
	}
	const preferences = plugins().Preferences;
	if (!preferences) return false;
	try {
		const stored = (await preferences.get({ key: DEVICE_TOKEN_KEY })).value;
		if (!stored) return false;
		const answer = await authApi.restoreSession(stored);
		if (!answer.ok) {
			await preferences.remove({ key: DEVICE_TOKEN_KEY });
			return false;
		}
		if (answer.data.newDeviceToken) await preferences.set({ key: DEVICE_TOKEN_KEY, value: answer.data.newDeviceToken });
		return true;
	} catch (error) {
		// Unreachable service: keep the token for the next start.
		console.error('Failed to restore session:', error);
		return false;
	}
}
