import { describe, expect, it } from 'vitest';
import type { AssignmentRow, MatrixRow } from './api';
import { AssignmentBoard, ProjectTemplateBoard, TemplateBoard } from './boards.svelte';
import {
	cardDescription,
	groupCatalogue,
	groupUsers,
	isOwnerTemplate,
	nameInitials,
	percentText,
	rowsPercent,
	searchUsers,
	settingsPercent,
	templateIcon,
	toggleAll
} from './rules';

/** Seven permission rows; template "t" is on in the first `on` of them. */
function rows(on: number): MatrixRow[] {
	return Array.from({ length: 7 }, (_, i) => ({
		id: `p${i}`,
		templates: [
			{ templateId: 't', templateName: 'Site', value: i < on },
			{ templateId: 'other', templateName: 'Other', value: true }
		]
	}));
}

function user(id: string, name: string | null, organisationName: string | null, email: string | null = null): AssignmentRow {
	return { id, name, email, organisationName, currentTemplateId: null, currentTemplateName: null };
}

describe('template cards', () => {
	it('counts the enabled share of the matrix rows and of the project catalogue', () => {
		expect(percentText(rowsPercent(rows(3), 't'))).toBe('43% of permissions enabled');
		expect(rowsPercent(rows(7), 't')).toBe(100);
		expect(rowsPercent([], 't')).toBe(0);
		expect(rowsPercent(rows(3), 'missing')).toBe(0);
		const settings = [
			{ id: '1', permissionTemplateId: 't', permissionId: 'a', value: true },
			{ id: '2', permissionTemplateId: 't', permissionId: 'b', value: false },
			{ id: '3', permissionTemplateId: 'u', permissionId: 'a', value: true }
		];
		expect(settingsPercent(settings, 't', 3)).toBe(33);
		expect(settingsPercent(settings, 't', 0)).toBe(0);
	});

	it.each([
		['Site Owner', null, true, 'Full access over every module'],
		['OWNER', 'Everything', true, 'Everything'],
		['Project Manager', null, false, 'No description'],
		['Project Manager', '  ', false, 'No description']
	])('%s: owner %s, described as %s', (name, description, owner, text) => {
		expect(isOwnerTemplate({ name })).toBe(owner);
		expect(cardDescription({ name, description })).toBe(text);
	});

	it('falls back to the Users icon for unknown or missing icons', () => {
		expect([templateIcon('HardHat'), templateIcon('hardhat'), templateIcon(null), templateIcon('Rocket')]).toEqual([
			'HardHat',
			'Users',
			'Users',
			'Users'
		]);
	});
});

describe('template editor', () => {
	it('groups the catalogue by category in order of first appearance, "General" when missing', () => {
		const groups = groupCatalogue([
			{ id: 'a', name: 'a', category: 'mail' },
			{ id: 'b', name: 'b', category: null },
			{ id: 'c', name: 'c', category: 'Directory' },
			{ id: 'd', name: 'd', category: 'mail' },
			{ id: 'e', name: 'e', category: '' }
		]);
		expect(groups.map((g) => [g.category, g.entries.map((e) => e.id)])).toEqual([
			['Mail', ['a', 'd']],
			['General', ['b', 'e']],
			['Directory', ['c']]
		]);
	});

	it('Toggle All selects the whole category unless all are selected, then clears it', () => {
		const category = ['a', 'b', 'c'];
		const once = toggleAll(['x', 'b'], category);
		expect([...once].sort()).toEqual(['a', 'b', 'c', 'x']);
		expect(toggleAll(once, category)).toEqual(['x']);
		expect(toggleAll([], [])).toEqual([]);
	});
});

describe('user template assignments', () => {
	const users = [
		user('1', 'Ann Lee', 'Harbour Build', 'ann@harbour.test'),
		user('2', 'Bo Chen', null, 'bo@site.test'),
		user('3', 'Cy Diaz', 'Steel Co', null),
		user('4', null, 'Harbour Build', 'x@y.test')
	];

	it('searches name, e-mail and organisation without regard to case', () => {
		expect(searchUsers(users, 'HARBOUR').map((u) => u.id)).toEqual(['1', '4']);
		expect(searchUsers(users, 'site.test').map((u) => u.id)).toEqual(['2']);
		expect(searchUsers(users, ' diaz ').map((u) => u.id)).toEqual(['3']);
		expect(searchUsers(users, '').length).toBe(4);
	});

	it('groups by organisation in order of first appearance', () => {
		expect(groupUsers(users).map((g) => [g.organisation, g.users.map((u) => u.id)])).toEqual([
			['Harbour Build', ['1', '4']],
			['Unknown Organisation', ['2']],
			['Steel Co', ['3']]
		]);
	});

	it.each([
		['Ann Lee', 'AL'],
		['ann maria lee', 'AM'],
		['  cher  ', 'C'],
		['', 'U'],
		[null, 'U']
	])('initials of %j are %s', (name, initials) => {
		expect(nameInitials(name)).toBe(initials);
	});
});

describe('page state', () => {
	it('a saved organisation template sets its value in every row, adding it when new', () => {
		const board = new TemplateBoard([{ id: 't', name: 'Site' }], rows(3));
		board.saved({ id: 't', name: 'Site Lead', selectedPermissions: ['p0', 'p6'] });
		expect(board.rows.map((r) => r.templates.find((t) => t.templateId === 't')?.value)).toEqual([true, false, false, false, false, false, true]);
		expect(board.templates[0]!.name).toBe('Site Lead');
		expect(board.percent('t')).toBe(29);

		board.saved({ id: 'new', name: 'Viewer', selectedPermissions: ['p1'] });
		expect(board.rows.every((r) => r.templates.length === 3)).toBe(true);
		expect(board.percent('new')).toBe(14);
		expect(board.rows[0]!.templates.find((t) => t.templateId === 'other')?.value).toBe(true);

		board.removed('t');
		expect([board.templates.map((t) => t.id), board.rows[0]!.templates.map((t) => t.templateId)]).toEqual([['new'], ['other', 'new']]);
	});

	it("a project's list keeps the base flag of a saved template; new ones are not base", () => {
		const board = new TemplateBoard([{ id: 'b', name: 'Base', isBaseTemplate: true }], [], true);
		board.saved({ id: 'b', name: 'Base 2', isBaseTemplate: false, selectedPermissions: [] });
		board.saved({ id: 'n', name: 'New', isBaseTemplate: true, selectedPermissions: [] });
		expect(board.templates.map((t) => [t.id, t.name, t.isBaseTemplate])).toEqual([
			['b', 'Base 2', true],
			['n', 'New', false]
		]);
	});

	it("a saved project-wide template's settings become exactly its selection", () => {
		const board = new ProjectTemplateBoard(
			[{ id: 't', name: 'PM' }],
			[
				{ id: 's1', permissionTemplateId: 't', permissionId: 'a', value: true },
				{ id: 's2', permissionTemplateId: 'u', permissionId: 'a', value: true }
			],
			4
		);
		board.saved({ id: 't', name: 'PM', selectedPermissions: ['b', 'c'] });
		expect(board.settings).toEqual([
			{ id: 's2', permissionTemplateId: 'u', permissionId: 'a', value: true },
			{ id: 't-b', permissionTemplateId: 't', permissionId: 'b', value: true },
			{ id: 't-c', permissionTemplateId: 't', permissionId: 'c', value: true }
		]);
		expect(board.percent('t')).toBe(50);
		board.removed('t');
		expect([board.templates, board.settings.map((s) => s.id)]).toEqual([[], ['s2']]);
	});

	it('assignments follow picks, renames and deletions of templates', () => {
		const board = new AssignmentBoard([user('1', 'Ann', 'A'), user('2', 'Bo', 'B')]);
		board.assigned('1', { id: 't', name: 'Site' });
		board.assigned('2', { id: 't', name: 'Site' });
		board.assigned('2', null);
		expect(board.users.map((u) => [u.currentTemplateId, u.currentTemplateName])).toEqual([
			['t', 'Site'],
			[null, null]
		]);
		board.renamed('t', 'Field');
		expect(board.users[0]!.currentTemplateName).toBe('Field');
		board.removed('t');
		expect(board.users[0]!.currentTemplateId).toBeNull();
	});
});
