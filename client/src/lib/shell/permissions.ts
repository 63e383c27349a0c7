/**
 * Permission maps: module key → granted abilities. The navigation reads them leniently (no map at
 * all means nothing is restricted); pages read them strictly (a missing map grants nothing). The
 * service checks every request itself; these only decide what is shown.
 */
export type PermissionMap = Record<string, string[] | null | undefined>;

/** Navigation: no map shows every module, `{}` hides all, otherwise the module's list must be non-empty. */
export function moduleVisible(map: PermissionMap | null | undefined, moduleKey: string): boolean {
	if (map == null) return true;
	const abilities = map[moduleKey];
	return Array.isArray(abilities) && abilities.length > 0;
}

/** Navigation: no map allows every action, otherwise the module's list must hold the ability. */
export function navActionAllowed(map: PermissionMap | null | undefined, moduleKey: string, ability: string): boolean {
	if (map == null) return true;
	return hasAbility(map, moduleKey, ability);
}

/** Pages: a missing map or module denies the action. */
export function pageActionAllowed(map: PermissionMap | null | undefined, moduleKey: string, ability: string): boolean {
	return hasAbility(map ?? {}, moduleKey, ability);
}

function hasAbility(map: PermissionMap, moduleKey: string, ability: string): boolean {
	const abilities = map[moduleKey];
	return Array.isArray(abilities) && abilities.includes(ability);
}
