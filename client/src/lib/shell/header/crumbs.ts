import type { ShellIconName } from '../components/Icon.svelte';

export interface Crumb {
	label: string;
	href?: string;
	icon?: ShellIconName;
}

/** The icon of a page's crumbs, from the first path segment after the organisation and project. */
const SECTION_ICONS: Record<string, ShellIconName> = {
	dashboard: 'dashboard',
	directory: 'directory',
	'user-applications': 'directory',
	mail: 'mail',
	chat: 'chat',
	documents: 'documents',
	procurement: 'procurement',
	tenders: 'procurement',
	contracts: 'contracts',
	'quality-safety': 'permissions',
	permissions: 'permissions',
	meetings: 'meetings',
	tasks: 'tasks',
	calendar: 'calendar',
	settings: 'settings',
	tools: 'tools'
};

const LABELS: Record<string, string> = {
	'user-applications': 'User Applications',
	'quality-safety': 'Quality & Safety',
	'mail-templates': 'Mail Templates',
	'document-templates': 'Document Templates'
};

function words(segment: string): string {
	return segment
		.split('-')
		.filter((word) => word !== '')
		.map((word) => word[0]!.toUpperCase() + word.slice(1))
		.join(' ');
}

export interface RouteContext {
	pathname: string;
	organisationId?: string;
	projectId?: string;
	/** The route's other parameters; a segment holding one is named after the parameter. */
	params?: Record<string, string | undefined>;
}

/** Where a page's own crumbs start: after the organisation and project identifiers. */
function pageSegments({ pathname, organisationId, projectId }: RouteContext): { base: string; segments: string[] } {
	const segments = pathname.split('/').filter((segment) => segment !== '');
	let base = '';
	if (organisationId && segments[0] === organisationId) {
		base += `/${segments.shift()}`;
		if (projectId && segments[0] === projectId) base += `/${segments.shift()}`;
	}
	return { base, segments };
}

export function sectionIcon(route: RouteContext): ShellIconName | undefined {
	const first = pageSegments(route).segments[0];
	return first ? SECTION_ICONS[first] : undefined;
}

/**
 * A page's crumbs from its address, for pages that name none themselves: one crumb per segment
 * after the organisation and project, each linking to its own address. Segments that hold a route
 * parameter (a record's identifier) are named after the parameter.
 */
export function crumbsFromPath(route: RouteContext): Crumb[] {
	const { base, segments } = pageSegments(route);
	const paramNames = new Map<string, string>();
	for (const [name, value] of Object.entries(route.params ?? {})) {
		if (value && name !== 'organisationId' && name !== 'projectId') paramNames.set(value, name);
	}
	let href = base;
	return segments.map((segment) => {
		href += `/${segment}`;
		const param = paramNames.get(segment);
		let decoded = segment;
		try {
			decoded = decodeURIComponent(segment);
		} catch {
			// keep the raw segment
		}
		const label = param
			? words(
					param
						.replace(/Id$/, '')
						.replace(/([a-z])([A-Z])/g, '$1-$2')
						.toLowerCase()
				) || 'Details'
			: (LABELS[segment] ?? words(decoded));
		return { label: label || segment, href };
	});
}

/**
 * The whole trail: the organisation crumb, the project crumb (each only when its name is known),
 * then the page's items; items without an icon take the section's.
 */
export function buildTrail(input: { route: RouteContext; organisationName?: string | null; projectName?: string | null; items: Crumb[] }): {
	crumbs: Crumb[];
	switcher: ('organisation' | 'project' | null)[];
} {
	const { route } = input;
	const crumbs: Crumb[] = [];
	const switcher: ('organisation' | 'project' | null)[] = [];
	if (route.organisationId && input.organisationName) {
		crumbs.push({ label: input.organisationName, href: `/${route.organisationId}`, icon: 'building' });
		switcher.push('organisation');
	}
	if (route.organisationId && route.projectId && input.projectName) {
		crumbs.push({ label: input.projectName, href: `/${route.organisationId}/${route.projectId}` });
		switcher.push('project');
	}
	const icon = sectionIcon(route);
	for (const item of input.items) {
		crumbs.push(item.icon || !icon ? item : { ...item, icon });
		switcher.push(null);
	}
	return { crumbs, switcher };
}
