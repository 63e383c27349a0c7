// The small answer schemas every module's calls are built from: the service may leave a field out
// or send null, and a screen wants a string, a list or a number all the same.
import { z } from 'zod';

/** A text that may be missing or null, kept as it came. */
export const text = z.string().nullish();

/** A text the service may leave out or send as null; the client always sees a string. */
export const str = z
	.string()
	.nullish()
	.transform((value) => value ?? '');

/** A list the service may leave out or send as null; the client always sees an array. */
export const list = <T extends z.ZodType>(item: T) =>
	z
		.array(item)
		.nullish()
		.transform((value) => value ?? []);

/** A figure as the service sends it: a number, numeric text, or nothing. */
export const figure = z.union([z.number(), z.string()]).nullish();

/** A whole count; 0 when missing. */
export const count = z
	.number()
	.nullish()
	.transform((value) => value ?? 0);
