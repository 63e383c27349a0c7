/** The register-table columns both people directories show, and their bulk removal. */
import type { Snippet } from 'svelte';
import { renderComponent, renderSnippet, type RegisterColumn } from '$lib/components/register-table';
import { formatMediumDate } from '$lib/format';
import type { DirectoryPerson } from './api';
import NameCell from './components/cells/NameCell.svelte';
import TemplateCell from './components/cells/TemplateCell.svelte';
import PersonAvatar from './components/PersonAvatar.svelte';
import { personName } from './people';

type Column = RegisterColumn<DirectoryPerson>;

export const pictureColumn: Column = {
	id: 'picture',
	header: '',
	cell: ({ row }) => renderComponent(PersonAvatar, { person: row.original }),
	enableSorting: false,
	enableHiding: false,
	enableGrouping: false,
	enableColumnFilter: false,
	meta: { filter: false, headerFilter: false, label: 'Picture', class: 'w-12' }
};

/** The name over the e-mail; the search matches the full name, the e-mail or either name. */
export function nameColumn(exportName: boolean): Column {
	const filterValues = (person: DirectoryPerson) => [personName(person), person.email ?? '', person.firstName ?? '', person.lastName ?? ''];
	return {
		id: 'name',
		header: 'Name',
		accessorFn: (person) => personName(person),
		cell: ({ row }) => renderComponent(NameCell, { person: row.original }),
		meta: exportName ? { filter: false, filterValues, exportValue: (person) => personName(person) } : { filter: false, filterValues }
	};
}

export const templateColumn: Column = {
	id: 'permissionTemplateName',
	header: 'Permission Template',
	accessorFn: (person) => person.permissionTemplateName ?? 'No template',
	cell: ({ row }) => renderComponent(TemplateCell, { name: row.original.permissionTemplateName }),
	meta: { filter: 'values' }
};

export const joinedColumn: Column = {
	id: 'dateCreated',
	header: 'Joined',
	accessorFn: (person) => person.dateCreated ?? '',
	cell: ({ row }) => (row.original.dateCreated ? formatMediumDate(row.original.dateCreated) : '-'),
	enableGrouping: false,
	meta: { filter: 'date', headerFilter: false }
};

export function actionsColumn(menu: Snippet<[DirectoryPerson]>): Column {
	return {
		id: 'actions',
		header: '',
		cell: ({ row }) => renderSnippet(menu, row.original),
		enableSorting: false,
		enableHiding: false,
		enableGrouping: false,
		enableColumnFilter: false,
		meta: { filter: false, headerFilter: false, label: 'Actions', class: 'w-12' }
	};
}

/**
 * Removes every row, one call each and all at once; true when every removal succeeded. A call
 * that throws counts as failed.
 */
export async function removeEach(rows: DirectoryPerson[], remove: (person: DirectoryPerson) => Promise<{ ok: boolean }>): Promise<boolean> {
	const results = await Promise.all(
		rows.map((person) =>
			remove(person).then(
				(result) => result.ok,
				() => false
			)
		)
	);
	return results.every((ok) => ok);
}
