export { default as RegisterTable } from './RegisterTable.svelte';
export { renderComponent, renderSnippet } from './render';
export type { BulkAction, RegisterColumn, RegisterColumnMeta } from './types';
export type { BulkActionRoute } from '$lib/table/bulk-actions';
export type { FilterEntry } from '$lib/table/filters';
export { plural } from '$lib/table/display';
