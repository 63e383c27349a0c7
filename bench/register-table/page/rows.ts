/** Register-like rows made from a fixed seed, so every run sorts, filters and groups the same data. */
export interface BenchRow {
	id: string;
	name: string;
	organisation: { id: string; name: string };
	status: string;
	discipline: string;
	revision: string;
	size: number;
	dateModified: string;
}

const STATUSES = ['Approved', 'For Construction', 'For Review', 'Preliminary', 'Superseded', 'Void'];
const DISCIPLINES = ['Architectural', 'Civil', 'Electrical', 'Hydraulic', 'Mechanical', 'Structural', 'Landscape', 'Fire'];
const COMPANIES = [
	'Acme Builders',
	'Harbour Civil',
	'Northside Electrical',
	'Smith, Jones Pty Ltd',
	'Coastal Hydraulics',
	'Apex Steel',
	'Redgum Landscapes'
];
const WORDS = ['Level', 'Plan', 'Section', 'Detail', 'Elevation', 'Schedule', 'Layout', 'Roof', 'Basement', 'Facade', 'Stair', 'Core'];

function random(seed: number): () => number {
	let state = seed >>> 0;
	return () => {
		state = (state * 1664525 + 1013904223) >>> 0;
		return state / 2 ** 32;
	};
}

export function makeRows(count: number, seed = 11): BenchRow[] {
	const next = random(seed);
	const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)]!;
	const start = Date.UTC(2024, 0, 1);
	const rows: BenchRow[] = [];
	for (let i = 0; i < count; i++) {
		const company = pick(COMPANIES);
		rows.push({
			id: `row-${i}`,
			name: `${pick(WORDS)} ${pick(WORDS)} ${String(i).padStart(5, '0')}`,
			organisation: { id: `org-${COMPANIES.indexOf(company)}`, name: company },
			status: pick(STATUSES),
			discipline: pick(DISCIPLINES),
			revision: String.fromCharCode(65 + Math.floor(next() * 6)),
			size: Math.floor(next() * 50_000_000),
			dateModified: new Date(start + Math.floor(next() * 700) * 86_400_000).toISOString()
		});
	}
	return rows;
}
