/** The tabs of a contract's pages and which one an address opens. */

export type ContractTab = 'progressclaims' | 'variations' | 'contractdetails' | 'settings';

export const TAB_LABELS: Record<ContractTab, string> = {
	progressclaims: 'Progress Claims',
	variations: 'Variations',
	contractdetails: 'Contract Details',
	settings: 'Settings'
};

/** The tabs offered: Settings only to the host organisation. */
export function contractTabs(isHost: boolean): ContractTab[] {
	return isHost ? ['progressclaims', 'variations', 'contractdetails', 'settings'] : ['progressclaims', 'variations', 'contractdetails'];
}

/** The active tab of a path under a contract; anything not claims, variations or settings is the details. */
export function activeTab(pathname: string): ContractTab {
	if (pathname.includes('/progressclaims')) return 'progressclaims';
	if (pathname.includes('/variations')) return 'variations';
	if (pathname.includes('/settings')) return 'settings';
	return 'contractdetails';
}

export function contractPath(organisationId: string, projectId: string, contractId: string, tab?: ContractTab): string {
	const base = `/${organisationId}/${projectId}/contracts/${encodeURIComponent(contractId)}`;
	return tab ? `${base}/${tab}` : base;
}
