/**
 * Full page loads. Sign-in, sign-out and deep links replace the whole page so every store starts
 * fresh; router navigation is never used for them. Kept behind one object so tests can watch it.
 */
export const pageLoader = {
	load(url: string): void {
		window.location.assign(url);
	},
	/** Changes the address without a new history entry and without loading anything. */
	replaceAddress(url: string): void {
		history.replaceState(history.state, '', url);
	}
};

export function fullPageLoad(url: string): void {
	pageLoader.load(url);
}
