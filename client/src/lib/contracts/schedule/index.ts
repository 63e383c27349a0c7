/** The schedule-of-values editor: the one tree editor for sections and priced items. */
export { default as ScheduleEditor } from './ScheduleEditor.svelte';
export type { ScheduleItem, ScheduleItemType, TaxRate, CostCode, CostType, RevisionManagement } from './types';
export { normaliseItem, buildTree, sectionTotals, scheduleTotal } from './tree';
export { itemTotal, newId } from './edit';
