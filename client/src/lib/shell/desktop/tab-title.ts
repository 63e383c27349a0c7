// The title a tab takes from its address when the page gives none of its own.

const SEGMENT_TITLES: Record<string, string> = {
	dashboard: 'Dashboard',
	settings: 'Settings',
	profile: 'Profile',
	documents: 'Documents',
	contracts: 'Contracts',
	mail: 'Mail',
	procurement: 'Procurement',
	directory: 'Directory',
	meetings: 'Meetings',
	tasks: 'Tasks',
	reports: 'Reports',
	tools: 'Tools',
	auth: 'Sign In',
	onboarding: 'Onboarding',
	budget: 'Budget',
	workflows: 'Workflows',
	create: 'Create',
	quality: 'Quality & Safety'
};

function capitalise(segment: string): string {
	return segment
		.split('-')
		.filter((word) => word.length > 0)
		.map((word) => word[0]!.toUpperCase() + word.slice(1))
		.join(' ');
}

/**
 * From the last segment backwards, the first known segment names the tab; failing that the first
 * short segment (under 15 characters; ids are longer) with its hyphens as spaces; else "New Tab".
 */
export function titleFromPath(path: string): string {
	const segments = path
		.split(/[?#]/)[0]!
		.split('/')
		.filter((segment) => segment.length > 0);
	for (let i = segments.length - 1; i >= 0; i--) {
		const known = SEGMENT_TITLES[segments[i]!];
		if (known) return known;
	}
	for (let i = segments.length - 1; i >= 0; i--) {
		const segment = segments[i]!;
		if (segment.length < 15) {
			const title = capitalise(segment);
			if (title) return title;
		}
	}
	return 'New Tab';
}

/** The tab's title after a navigation: the document's own, unless it is empty or just the product's name. */
export function tabTitle(documentTitle: string, path: string): string {
	const title = documentTitle.trim();
	return title === '' || title === 'Brenso' ? titleFromPath(path) : title;
}
