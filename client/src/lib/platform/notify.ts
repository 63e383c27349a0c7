import { invokeHost } from './host';
import { isDesktop } from './kind';

let permission: Promise<boolean> | undefined;

async function askPermission(): Promise<boolean> {
	if ((await invokeHost<boolean>('notification_is_permission_granted')) === true) return true;
	return (await invokeHost<string>('notification_request_permission')) === 'granted';
}

/** The host's answer, asked once per page life; a failed ask is not remembered. */
function notificationsAllowed(): Promise<boolean> {
	if (!permission) {
		permission = askPermission().catch((error: unknown) => {
			permission = undefined;
			throw error;
		});
	}
	return permission;
}

/**
 * Shows a system notification on the desktop while the window does not have the focus: someone
 * looking at the window sees the in-page toast only. Never throws.
 */
export async function notifyDesktop(title: string, body: string): Promise<void> {
	try {
		if (!isDesktop() || document.hasFocus()) return;
		if (!(await notificationsAllowed())) return;
		await invokeHost('notification_notify', { title, body });
	} catch {
		// Notifications are a courtesy: an unavailable service or a refusal shows nothing.
	}
}
