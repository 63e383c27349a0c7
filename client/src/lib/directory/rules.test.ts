import { describe, expect, it } from 'vitest';
import { candidatesCsv } from './export';
import { personForHandover, withSuccess, withoutKeys } from './handover';
import { membershipBadge, personInitials, personName } from './people';
import { check, organisationDetailsSchema } from './rules';
import { groupPermissions, titleCase } from './template-preview';

describe('person display', () => {
	it.each([
		[{ firstName: 'Ada', lastName: 'Lovelace' }, 'Ada Lovelace', 'AL'],
		[{ firstName: ' ada ', lastName: null }, 'ada', 'A'],
		[{ firstName: null, lastName: 'lovelace' }, 'lovelace', 'L'],
		[{ firstName: '  ', lastName: undefined }, 'Unknown', 'QX'],
		[{}, 'Unknown', 'QX']
	])('%j reads %s with initials %s', (person, name, initials) => {
		expect(personName(person)).toBe(name);
		expect(personInitials(person)).toBe(initials);
	});

	it('badges unsettled memberships only', () => {
		expect([membershipBadge('pending'), membershipBadge('unaffiliated'), membershipBadge('active'), membershipBadge(null)]).toEqual([
			'Pending Org Approval',
			'Unaffiliated',
			null,
			null
		]);
	});
});

describe('candidates CSV', () => {
	it('takes its header from the first record and quotes text so every cell stays whole', () => {
		const csv = candidatesCsv([
			{ id: 'u1', firstName: 'Ann, "Jr"', email: 'a@x.io', count: 3, organisation: { name: 'Acme' }, phone: null },
			{ id: 'u2', firstName: 'Line\nbreak', email: '', count: 0, organisation: null, phone: '=SUM(A1)' }
		]);
		expect(csv).toBe(
			[
				'id,firstName,email,count,organisation,phone',
				'"u1","Ann, ""Jr""","a@x.io",3,"{""name"":""Acme""}",',
				`"u2","Line\nbreak",,0,,"'=SUM(A1)"`
			].join('\n')
		);
	});

	it('neutralises every formula start and writes nothing for no records', () => {
		const csv = candidatesCsv([{ a: '+1', b: '-2', c: '@x', d: 'plain' }]);
		expect(csv.split('\n')[1]).toBe(`"'+1","'-2","'@x","plain"`);
		expect(candidatesCsv([])).toBe('');
	});
});

describe('template preview', () => {
	it('groups by category, sorted, in title case, counting what is on', () => {
		const entry = (category: string | null, name: string, value: boolean) => ({
			permissionId: name,
			value,
			permission: { category, name, description: null }
		});
		const groups = groupPermissions([
			entry('quality_safety', 'can_view_photos', true),
			entry(null, 'misc', false),
			entry('directory', 'can_add_people', true),
			entry('directory', 'can_remove_people', false)
		]);
		expect(groups.map((g) => [g.title, g.enabled, g.permissions.length])).toEqual([
			['Directory', 1, 2],
			['Other', 0, 1],
			['Quality Safety', 1, 1]
		]);
		expect(titleCase('document_control_centre')).toBe('Document Control Centre');
	});
});

describe('address hand-overs', () => {
	it('encodes the success text and removes handled keys without touching the rest', () => {
		expect(withSuccess('/o/p/directory/people', 'Added "Ann" & co')).toBe('/o/p/directory/people?success=Added%20%22Ann%22%20%26%20co');
		expect(withoutKeys(new URL('http://x/o/directory?success=Hi&page=2'), ['success'])).toBe('/o/directory?page=2');
		expect(withoutKeys(new URL('http://x/o/directory?page=2'), ['success'])).toBeNull();
	});

	it('finds the project person by membership first, then by row id', () => {
		const rows = [
			{ id: 'm1', organisationUserId: 'ou2' },
			{ id: 'ou2', organisationUserId: 'ou9' }
		];
		expect(personForHandover(rows, 'ou2', 'project')?.id).toBe('m1');
		expect(personForHandover(rows, 'ou2', 'organisation')?.id).toBe('ou2');
		expect(personForHandover(rows, 'nobody', 'project')).toBeUndefined();
	});
});

describe('organisation details', () => {
	it.each([
		['', null],
		['12', 'Business number must be at least 3 characters'],
		['123', null],
		['x'.repeat(51), 'Business number must be less than 50 characters']
	])('business number %j gives %s', (businessNumber, message) => {
		const result = check(organisationDetailsSchema, { organisationName: 'Acme', organisationDescription: '', businessNumber });
		expect(result.ok ? null : result.errors.businessNumber).toBe(message);
	});
});
