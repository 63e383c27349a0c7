// The address change the table asks for, without a router.
export function replaceState(url: string | URL, state: unknown): void {
	history.replaceState(state, '', url);
}
