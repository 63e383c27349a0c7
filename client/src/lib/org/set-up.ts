import { toast } from 'svelte-sonner';

/**
 * Tells the user what a set-up step (tool defaults, project templates) made. Success is claimed
 * only for sets that were made; otherwise the service's own words say that there was nothing to do.
 */
export function announceSetUp(message: string | undefined, made: readonly string[], doneText: string): void {
	if (made.length > 0) toast.success(message || doneText);
	else if (message) toast.info(message);
}
