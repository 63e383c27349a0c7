/**
 * The records of a schedule of values: its nodes, and the tax rates, cost codes and cost types the
 * owning page supplies. The same node shape serves contract schedules, variation lines and
 * procurement schedules.
 */

export type ScheduleItemType = 'section' | 'item';

/** One node of a schedule of values. Only items carry money; sections group items and subsections. */
export interface ScheduleItem {
	/** 21 characters over the URL-safe alphabet, made here for new rows; the service may replace it. */
	id: string;
	type: ScheduleItemType;
	/** Number within the parent: the parent's child count plus one when created ("1", "2", ...). */
	itemNumber: string;
	/** Required, trimmed, at least one character. */
	description: string;
	/** The parent section, or null at the root. */
	parentId: string | null;
	/** Depth: 0 at the root. */
	level: number;
	/** Sort key among siblings; may be fractional. */
	order: number;
	quantity: number | null;
	unitOfMeasure: string | null;
	rate: number | null;
	/** quantity × rate rounded to cents when both are present, else null. */
	totalValue: number | null;
	/** "{costCode}-{costType}" or null. */
	budgetCode: string | null;
	taxRateId: string | null;
}

export interface TaxRate {
	id: string;
	name: string;
	/** Percent. */
	rate: number;
	isDefault: boolean;
}

export interface CostCode {
	id?: string;
	code: string;
	name: string;
	/** Depth in the cost code tree, 0 (or 1) at the top; entries are indented by it. */
	level: number;
}

export interface CostType {
	id?: string;
	code: string;
	name: string;
}

/** Revision management of a schedule that is published in revisions (off when not given). */
export interface RevisionManagement {
	isDraft: boolean;
	hasPublishedRevision: boolean;
}
