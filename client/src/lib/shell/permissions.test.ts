import { describe, expect, it } from 'vitest';
import { moduleVisible, navActionAllowed, pageActionAllowed, type PermissionMap } from './permissions';

describe('permission predicates', () => {
	const map: PermissionMap = { mail: ['can_send_mail'], documents: [], contracts: null };
	it.each([
		['no map shows every module', undefined, 'mail', true],
		['null map shows every module', null, 'procurement', true],
		['an empty map hides every module', {}, 'mail', false],
		['a module with abilities shows', map, 'mail', true],
		['a module with an empty list hides', map, 'documents', false],
		['a module with null hides', map, 'contracts', false],
		['a module absent from the map hides', map, 'procurement', false]
	])('%s', (_name, permissions, key, expected) => {
		expect(moduleVisible(permissions as PermissionMap | null | undefined, key)).toBe(expected);
	});

	it('navigation allows any action without a map; pages deny it', () => {
		expect(navActionAllowed(undefined, 'directory', 'can_add_people')).toBe(true);
		expect(pageActionAllowed(undefined, 'directory', 'can_add_people')).toBe(false);
		expect(pageActionAllowed(null, 'directory', 'can_add_people')).toBe(false);
	});

	it.each([
		[map, 'mail', 'can_send_mail', true],
		[map, 'mail', 'can_delete_mail', false],
		[map, 'procurement', 'can_create_procurement', false],
		[{}, 'mail', 'can_send_mail', false]
	])('with a map both read the module list (%#)', (permissions, key, ability, expected) => {
		expect(navActionAllowed(permissions, key, ability)).toBe(expected);
		expect(pageActionAllowed(permissions, key, ability)).toBe(expected);
	});
});
