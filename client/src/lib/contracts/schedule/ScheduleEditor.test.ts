// The editor mounted in happy-dom: what a person does with the keyboard and the row menus.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import ScheduleEditor from './ScheduleEditor.svelte';
import type { ScheduleItem } from './types';

function row(id: string, type: 'section' | 'item', parentId: string | null, order: number, extra: Partial<ScheduleItem> = {}): ScheduleItem {
	return {
		id,
		type,
		itemNumber: String(order + 1),
		description: `Row ${id}`,
		parentId,
		level: parentId ? 1 : 0,
		order,
		quantity: null,
		unitOfMeasure: null,
		rate: null,
		totalValue: null,
		budgetCode: null,
		taxRateId: null,
		...extra
	};
}

let mounted: ReturnType<typeof mount> | null = null;
afterEach(() => {
	if (mounted) unmount(mounted);
	mounted = null;
	document.body.innerHTML = '';
});

function render(props: Record<string, unknown>) {
	const target = document.createElement('div');
	document.body.append(target);
	mounted = mount(ScheduleEditor, { target, props });
	flushSync();
	return target;
}

const rowOf = (target: HTMLElement, id: string) => target.querySelector<HTMLTableRowElement>(`tr[data-row-id="${id}"]`);
const input = (target: HTMLElement, name: string) => target.querySelector<HTMLInputElement>(`[data-editing] input[name="${name}"]`)!;
function type(element: HTMLInputElement, value: string) {
	element.value = value;
	element.dispatchEvent(new Event('input', { bubbles: true }));
	flushSync();
}
function key(element: HTMLElement, name: string) {
	element.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true }));
	flushSync();
}

describe('ScheduleEditor', () => {
	it('shows the columns in the currency and section totals through subsections', () => {
		const items = [
			row('S', 'section', null, 0),
			row('T', 'section', 'S', 0),
			row('a', 'item', 'T', 0, { quantity: 3, rate: 0.1, totalValue: 0.3 }),
			row('b', 'item', 'S', 1, { quantity: 1, rate: 1234.5, totalValue: 1234.5 })
		];
		const target = render({ items, currency: 'USD' });
		const headers = [...target.querySelectorAll('th')].map((th) => th.textContent!.trim());
		expect(headers).toEqual([
			'',
			'Drag handle',
			'Description',
			'Quantity',
			'Unit',
			'Rate (USD)',
			'Total (USD)',
			'Budget Code',
			'Tax Rate',
			'Actions'
		]);
		expect(rowOf(target, 'S')!.textContent).toContain('1,234.80');
		expect(rowOf(target, 'T')!.textContent).toContain('0.30');
		expect(rowOf(target, 'b')!.textContent).toContain('1,234.50');
	});

	it('adds an item that opens for editing, recomputes its total while typing and saves on Enter', async () => {
		const onSave = vi.fn();
		const target = render({ items: [], onSave, taxRates: [{ id: 'gst', name: 'GST', rate: 10, isDefault: true }] });
		[...target.querySelectorAll('button')].find((button) => button.textContent!.trim() === 'Add Item')!.click();
		flushSync();
		const description = input(target, 'description');
		await vi.waitFor(() => expect(document.activeElement).toBe(description));
		key(description, 'Enter');
		expect(target.textContent).toContain('Description is required');
		expect(onSave).not.toHaveBeenCalled();
		type(description, '  Excavation ');
		type(input(target, 'quantity'), '12.5');
		type(input(target, 'rate'), '8.08');
		expect(target.querySelector('[data-editing]')!.textContent).toContain('101.00');
		key(input(target, 'rate'), 'Enter');
		expect(onSave).toHaveBeenCalledTimes(1);
		const [saved] = onSave.mock.calls[0]![0] as ScheduleItem[];
		expect(saved).toMatchObject({
			description: 'Excavation',
			quantity: 12.5,
			rate: 8.08,
			totalValue: 101,
			taxRateId: 'gst',
			itemNumber: '1',
			order: 0
		});
		expect(saved!.id).toMatch(/^[A-Za-z0-9_-]{21}$/);
		expect(target.querySelector('[data-editing]')).toBeNull();
	});

	it('restores the row exactly on Escape', () => {
		const onSave = vi.fn();
		const original = row('a', 'item', null, 0, { quantity: 2, rate: 3, totalValue: 6, unitOfMeasure: 'm' });
		const target = render({ items: [original], onSave });
		rowOf(target, 'a')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
		flushSync();
		type(input(target, 'quantity'), '5');
		type(input(target, 'description'), 'Changed');
		expect(rowOf(target, 'a')!.textContent).toContain('15.00');
		key(input(target, 'description'), 'Escape');
		expect(rowOf(target, 'a')!.textContent).toContain('Row a');
		expect(rowOf(target, 'a')!.textContent).toContain('6.00');
		expect(onSave).not.toHaveBeenCalled();
	});

	it('locks a claimed item and its section, leaving the section’s other items editable', () => {
		const items = [row('S', 'section', null, 0), row('a', 'item', 'S', 0), row('b', 'item', 'S', 1)];
		const target = render({ items, claimedIds: new Set(['a']) });
		for (const id of ['S', 'a']) {
			const line = rowOf(target, id)!;
			expect(line.hasAttribute('data-locked')).toBe(true);
			expect(line.querySelector('[aria-label="Actions"]')).toBeNull();
			expect(line.querySelector('input[type=checkbox]')).toBeNull();
			expect(line.querySelector('[aria-label^="Move "]')).toBeNull();
		}
		const free = rowOf(target, 'b')!;
		expect(free.querySelector('[aria-label="Actions"]')).not.toBeNull();
		expect(free.querySelector('input[type=checkbox]')).not.toBeNull();
	});

	it('hides what a collapsed section holds and opens every section when the owner replaces the list', () => {
		const items = [row('S', 'section', null, 0), row('a', 'item', 'S', 0)];
		const target = render({ items });
		target.querySelector<HTMLButtonElement>('[aria-label="Collapse Row S"]')!.click();
		flushSync();
		expect(rowOf(target, 'a')).toBeNull();
		[...target.querySelectorAll('button')].find((button) => button.textContent!.trim() === 'Expand all sections')!.click();
		flushSync();
		expect(rowOf(target, 'a')).not.toBeNull();
	});

	it('draws only a window of a long list and keeps the edited row, focused, while it scrolls away', async () => {
		const items = Array.from({ length: 300 }, (_, index) => row(`r${index}`, 'item', null, index, { quantity: 1, rate: 2, totalValue: 2 }));
		const onSave = vi.fn();
		const target = render({ items, onSave });
		const drawn = () => [...target.querySelectorAll('tr[data-row-id]')].map((line) => line.getAttribute('data-row-id'));
		const first = drawn();
		expect(first.length).toBeGreaterThan(10);
		expect(first.length).toBeLessThan(60);
		expect(first).toEqual(items.slice(0, first.length).map((item) => item.id));
		const spacer = target.querySelector<HTMLElement>('tr[data-spacer]')!;
		expect(Number.parseFloat(spacer.style.height)).toBeCloseTo((300 - first.length) * 41);

		rowOf(target, 'r1')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
		flushSync();
		const description = input(target, 'description');
		await vi.waitFor(() => expect(document.activeElement).toBe(description));
		type(description, 'Changed');

		const list = target.querySelector<HTMLElement>('[data-schedule-scroll]')!;
		list.scrollTop = 200 * 41;
		list.dispatchEvent(new Event('scroll'));
		flushSync();
		const scrolled = drawn();
		expect(scrolled).toContain('r200');
		expect(scrolled).not.toContain('r0');
		expect(scrolled[0]).toBe('r1');
		expect(document.activeElement).toBe(description);
		expect(target.querySelectorAll('tr[data-spacer]')).toHaveLength(3);

		// Escape restores the row and leaves the focus on it, so it stays drawn out of view.
		key(description, 'Escape');
		await vi.waitFor(() => expect(rowOf(target, 'r1')!.contains(document.activeElement)).toBe(true));
		expect(rowOf(target, 'r1')!.hasAttribute('data-editing')).toBe(false);
		expect(rowOf(target, 'r1')!.textContent).toContain('Row r1');
		expect(onSave).not.toHaveBeenCalled();
	});

	it('asks before deleting a section and then removes it with everything in it', async () => {
		const onDelete = vi.fn();
		const items = [
			row('S', 'section', null, 0, { description: 'Earthworks' }),
			row('T', 'section', 'S', 0),
			row('a', 'item', 'T', 0),
			row('b', 'item', null, 1)
		];
		const target = render({ items, onDelete });
		rowOf(target, 'S')!.querySelector<HTMLButtonElement>('[aria-label="Actions"]')!.click();
		flushSync();
		const entries = [...document.querySelectorAll<HTMLButtonElement>('[role="menu"] [role="menuitem"]')];
		expect(entries.map((entry) => entry.textContent!.trim())).toEqual(['Edit', 'Move', 'Delete']);
		entries[2]!.click();
		flushSync();
		const dialog = await vi.waitFor(() => {
			const found = document.querySelector<HTMLElement>('[role="alertdialog"]');
			expect(found).not.toBeNull();
			return found!;
		});
		expect(dialog.textContent).toContain('Delete Section');
		expect(dialog.textContent).toContain('Are you sure you want to delete "Earthworks"? This will also delete all items and subsections within it.');
		[...dialog.querySelectorAll('button')].find((button) => button.textContent!.trim() === 'Delete')!.click();
		flushSync();
		expect(onDelete).toHaveBeenCalledExactlyOnceWith('S');
		expect([...target.querySelectorAll('tr[data-row-id]')].map((line) => line.getAttribute('data-row-id'))).toEqual(['b']);
	});
});
