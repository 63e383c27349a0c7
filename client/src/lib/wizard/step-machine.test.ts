import { describe, expect, it } from 'vitest';
import { StepMachine } from './step-machine.svelte';

const STEPS = [
	{ id: 'name', label: 'Name', description: '' },
	{ id: 'details', label: 'Details', description: '', optional: true },
	{ id: 'tools', label: 'Tools', description: '', optional: true },
	{ id: 'done', label: 'Done', description: '' }
] as const;
type Id = (typeof STEPS)[number]['id'];

describe('step machine', () => {
	it('starts at a named step or index, kept inside the list', () => {
		expect(new StepMachine<Id>(STEPS, 'tools').current).toBe(2);
		expect(new StepMachine<Id>(STEPS, 9).id).toBe('done');
		expect(new StepMachine<Id>(STEPS, -3).id).toBe('name');
		expect(() => new StepMachine<Id>(STEPS, 'nowhere' as Id)).toThrow('No step nowhere');
	});

	it('moves forward and back, never past either end nor before the floor it is given', () => {
		const machine = new StepMachine<Id>(STEPS);
		machine.back();
		expect(machine.id).toBe('name');
		machine.forward();
		machine.forward();
		expect([machine.id, machine.caption('Add Project')]).toEqual(['tools', 'Add Project | Step 3 of 4']);
		machine.back('tools');
		expect(machine.id).toBe('tools');
		machine.back('details');
		machine.back('details');
		expect(machine.id).toBe('details');
		machine.go('done');
		machine.forward();
		expect([machine.id, machine.finished]).toEqual(['done', true]);
	});

	it('lets the list open only passed steps by default', () => {
		const machine = new StepMachine<Id>(STEPS, 'tools');
		expect(STEPS.map((_, index) => machine.canVisit(index))).toEqual([true, true, false, false]);
	});

	it('runs one piece of work at a time and is free again after a failure', async () => {
		const machine = new StepMachine<Id>(STEPS);
		let release!: () => void;
		const first = machine.run(() => new Promise<boolean>((resolve) => (release = () => resolve(true))));
		expect(machine.busy).toBe(true);
		expect(await machine.run(async () => true)).toBe(false);
		release();
		expect(await first).toBe(true);
		await expect(machine.run(async () => Promise.reject(new Error('boom')))).rejects.toThrow('boom');
		expect(machine.busy).toBe(false);
	});
});
