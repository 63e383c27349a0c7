import { describe, expect, it } from 'vitest';
import type { DistributionGroup, GroupMember, UsersOfOrganisation } from './api';
import { GroupsBoard } from './board.svelte';
import { candidates, chips, createdText, personInitials, personName } from './rules';

function member(id: string, organisationUserId: string): GroupMember {
	return { id, organisationUserId, user: { id: `u-${organisationUserId}`, firstName: organisationUserId, lastName: null, email: null } };
}

function group(id: string, members: GroupMember[], memberCount?: number): DistributionGroup {
	return { id, name: id, description: null, dateCreated: '2025-03-05T10:00:00Z', members, memberCount: memberCount ?? members.length };
}

describe('distribution group rules', () => {
	it.each([
		[{ firstName: 'Ann', lastName: 'Lee', email: 'a@x.test' }, 'Ann Lee', 'AL'],
		[{ firstName: ' ', lastName: 'Lee' }, 'Lee', 'L'],
		[{ email: 'bo@x.test' }, 'bo@x.test', 'QX'],
		[{}, 'Unknown User', 'QX']
	])('names %j as %s with initials %s', (person, name, initials) => {
		expect(personName(person)).toBe(name);
		expect(personInitials(person)).toBe(initials);
	});

	it('offers project people not yet in the group, by organisation, matching the search', () => {
		const usersByOrg: UsersOfOrganisation[] = [
			{
				name: 'Harbour',
				users: [
					{ organisationUserId: 'o1', firstName: 'Ann', lastName: 'Lee' },
					{ organisationUserId: 'o2', email: 'bo@steel.test' }
				]
			},
			{ name: 'Steel Co', users: [{ organisationUserId: 'o3', firstName: 'Cy' }] },
			{ name: null, users: [{ organisationUserId: 'o4', firstName: 'Di' }] }
		];
		const g = group('g', [member('m1', 'o1'), member('m3', 'o3')]);
		expect(candidates(usersByOrg, g).map((c) => [c.organisation, c.users.map((u) => u.organisationUserId)])).toEqual([
			['Harbour', ['o2']],
			['Unknown Organisation', ['o4']]
		]);
		expect(candidates(usersByOrg, g, 'STEEL').map((c) => c.users.map((u) => u.organisationUserId))).toEqual([['o2']]);
		expect(candidates(usersByOrg, g, 'nobody')).toEqual([]);
	});

	it('shows three chips then the rest as a number, and the creation date in en-US', () => {
		expect(chips(['a', 'b', 'c', 'd', 'e'])).toEqual({ chips: ['a', 'b', 'c'], more: 2 });
		expect(chips(['a'])).toEqual({ chips: ['a'], more: 0 });
		expect(createdText('2025-03-05T10:00:00Z')).toBe('Created Mar 5, 2025');
		expect([createdText(null), createdText('not a date')]).toEqual(['', '']);
	});
});

describe('groups board', () => {
	it('raises the count by exactly the members added and lowers it by one per removal', () => {
		const board = new GroupsBoard([group('g', [member('m1', 'o1')], 1), group('h', [])]);
		board.membersAdded('g', [member('m2', 'o2'), member('m3', 'o3'), member('m4', 'o4')]);
		expect([board.groups[0]!.memberCount, board.groups[0]!.members.length, board.groups[1]!.memberCount]).toEqual([4, 4, 0]);
		board.memberRemoved('g', 'm3');
		expect([board.groups[0]!.memberCount, board.groups[0]!.members.map((m) => m.id)]).toEqual([3, ['m1', 'm2', 'm4']]);
		board.memberRemoved('g', 'unknown');
		expect(board.groups[0]!.memberCount).toBe(3);
	});

	it('appends created groups, merges edits without losing members, and drops deleted ones', () => {
		const board = new GroupsBoard([group('g', [member('m1', 'o1')])]);
		board.created(group('h', []));
		board.updated({ id: 'g', name: 'Site team', description: 'All on site', members: [], memberCount: null, dateCreated: undefined });
		expect(board.groups[0]).toMatchObject({ name: 'Site team', description: 'All on site', memberCount: 1, dateCreated: '2025-03-05T10:00:00Z' });
		expect(board.groups[0]!.members).toHaveLength(1);
		board.removed('g');
		expect(board.groups.map((g) => g.id)).toEqual(['h']);
	});
});
