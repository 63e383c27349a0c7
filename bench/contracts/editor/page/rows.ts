/**
 * A schedule made from a fixed seed: top sections, each with subsections of priced items, so every
 * run works on the same tree.
 */
import { itemTotal } from '$lib/contracts/schedule/edit';
import type { ScheduleItem } from '$lib/contracts/schedule/types';

const WORDS = ['Excavation', 'Formwork', 'Reinforcement', 'Concrete', 'Blockwork', 'Waterproofing', 'Framing', 'Cladding', 'Roofing', 'Glazing'];
const UNITS = ['m', 'm²', 'm³', 'item', 't', 'hr'];

function random(seed: number): () => number {
	let state = seed >>> 0;
	return () => {
		state = (state * 1664525 + 1013904223) >>> 0;
		return state / 2 ** 32;
	};
}

function node(id: string, type: 'section' | 'item', parentId: string | null, level: number, order: number, description: string): ScheduleItem {
	return {
		id,
		type,
		itemNumber: String(order + 1),
		description,
		parentId,
		level,
		order,
		quantity: null,
		unitOfMeasure: null,
		rate: null,
		totalValue: null,
		budgetCode: null,
		taxRateId: null
	};
}

/** About `count` rows: 20 top sections of 4 subsections each, the rest items spread evenly. */
export function makeSchedule(count: number, seed = 7): ScheduleItem[] {
	const next = random(seed);
	const rows: ScheduleItem[] = [];
	const tops = 20;
	const subs = 4;
	const perSub = Math.max(1, Math.round((count - tops - tops * subs) / (tops * subs)));
	for (let t = 0; t < tops; t++) {
		const top = node(`s${t}`, 'section', null, 0, t, `Stage ${t + 1}`);
		rows.push(top);
		for (let s = 0; s < subs; s++) {
			const sub = node(`s${t}-${s}`, 'section', top.id, 1, s, `${WORDS[(t + s) % WORDS.length]} works`);
			rows.push(sub);
			for (let i = 0; i < perSub; i++) {
				const quantity = Math.round(next() * 1000) / 10;
				const rate = Math.round(next() * 50000) / 100;
				rows.push({
					...node(`i${t}-${s}-${i}`, 'item', sub.id, 2, i, `${WORDS[Math.floor(next() * WORDS.length)]} ${t + 1}.${s + 1}.${i + 1}`),
					quantity,
					unitOfMeasure: UNITS[Math.floor(next() * UNITS.length)]!,
					rate,
					totalValue: itemTotal(quantity, rate),
					budgetCode: `0${(t % 9) + 1}.0${s + 1}-LAB`,
					taxRateId: 'gst'
				});
			}
		}
	}
	return rows;
}
