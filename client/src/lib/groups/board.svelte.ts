/** The distribution-group page's local copy of its groups, patched from each successful answer. */
import type { DistributionGroup, GroupMember } from './api';
import { memberCount } from './rules';

export class GroupsBoard {
	groups = $state<DistributionGroup[]>([]);

	constructor(groups: DistributionGroup[]) {
		this.groups = groups;
	}

	created(group: DistributionGroup): void {
		this.groups = [...this.groups, group];
	}

	/** An edit's answer is merged over the card: fields it leaves out stay, and so do the members unless it lists them. */
	updated(group: DistributionGroup): void {
		const given = Object.fromEntries(Object.entries(group).filter(([, value]) => value !== undefined)) as Partial<DistributionGroup>;
		this.groups = this.groups.map((g) =>
			g.id === group.id
				? { ...g, ...given, members: group.members.length ? group.members : g.members, memberCount: group.memberCount ?? g.memberCount }
				: g
		);
	}

	removed(groupId: string): void {
		this.groups = this.groups.filter((g) => g.id !== groupId);
	}

	/** Added members join the list and raise the count by exactly their number. */
	membersAdded(groupId: string, added: GroupMember[]): void {
		this.groups = this.groups.map((g) =>
			g.id === groupId ? { ...g, members: [...g.members, ...added], memberCount: memberCount(g) + added.length } : g
		);
	}

	/** A removed member leaves the list and lowers the count by one. */
	memberRemoved(groupId: string, memberId: string): void {
		this.groups = this.groups.map((g) =>
			g.id === groupId && g.members.some((m) => m.id === memberId)
				? { ...g, members: g.members.filter((m) => m.id !== memberId), memberCount: Math.max(0, memberCount(g) - 1) }
				: g
		);
	}
}
