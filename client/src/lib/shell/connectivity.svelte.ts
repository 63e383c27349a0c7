/**
 * The browser's online state. Only changes are reported: a toast in the page and, on the desktop
 * while the window is in the background, a system notification.
 */
import { toast } from 'svelte-sonner';
import { notifyDesktop } from '$lib/platform';

class Connectivity {
	online = $state(true);

	/** Reads the current state and follows later changes; returns the stop. */
	start(target: Window = window): () => void {
		this.online = target.navigator.onLine;
		const goOffline = (): void => {
			if (!this.online) return;
			this.online = false;
			toast.error("You're offline", { description: 'Some features may be unavailable' });
			void notifyDesktop('Network Lost', "You're offline — some features may be unavailable");
		};
		const goOnline = (): void => {
			if (this.online) return;
			this.online = true;
			toast.success("You're back online");
			void notifyDesktop('Network Restored', "You're back online");
		};
		target.addEventListener('offline', goOffline);
		target.addEventListener('online', goOnline);
		return () => {
			target.removeEventListener('offline', goOffline);
			target.removeEventListener('online', goOnline);
		};
	}
}

export const connectivity = new Connectivity();
