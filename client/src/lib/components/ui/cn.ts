import type { ClassValue } from 'svelte/elements';

type Part = ClassValue | false | null | undefined;

/** Collects class values for an element's `class`; Svelte joins them and skips empty ones. */
export function cn(...classes: Part[]): ClassValue {
	return classes.filter((value): value is ClassValue => value != null && value !== false && value !== '');
}
