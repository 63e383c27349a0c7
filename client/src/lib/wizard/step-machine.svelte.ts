/**
 * The step machine every wizard shares: where the user is, which steps the list lets them open,
 * and one piece of work at a time (a save, a create) before moving on.
 */
export interface WizardStep {
	id: string;
	label: string;
	description: string;
	/** Offers "Skip" beside "Continue". */
	optional?: boolean;
}

export class StepMachine<Id extends string = string> {
	readonly steps: readonly (WizardStep & { id: Id })[];
	current = $state(0);
	/** True while a step's work runs; a second request meanwhile is ignored. */
	busy = $state(false);

	constructor(steps: readonly (WizardStep & { id: Id })[], start: Id | number = 0) {
		this.steps = steps;
		this.current = this.clamp(typeof start === 'number' ? start : this.indexOf(start));
	}

	get step(): WizardStep & { id: Id } {
		return this.steps[this.current]!;
	}

	get id(): Id {
		return this.step.id;
	}

	/** The last step is the closing page: no Back, Skip or Continue there. */
	get finished(): boolean {
		return this.current === this.steps.length - 1;
	}

	caption(title: string): string {
		return `${title} | Step ${this.current + 1} of ${this.steps.length}`;
	}

	indexOf(id: Id): number {
		const index = this.steps.findIndex((step) => step.id === id);
		if (index < 0) throw new Error(`No step ${id}`);
		return index;
	}

	at(id: Id): boolean {
		return this.id === id;
	}

	/** Whether Back, Skip and Continue show under the step; not on the closing page. */
	get showsFooter(): boolean {
		return !this.finished;
	}

	get canGoBack(): boolean {
		return !this.busy && this.current > 0;
	}

	get canContinue(): boolean {
		return !this.busy;
	}

	/** What Continue says while the step's work runs. */
	get busyLabel(): string {
		return 'Saving...';
	}

	/** Continue (or Skip, which leaves the step's work undone); wizards with work to do override it. */
	async next(_skip = false): Promise<void> {
		this.forward();
	}

	/** Whether the step list may open this step; by default only steps already passed. */
	canVisit(index: number): boolean {
		return index < this.current;
	}

	go(target: Id | number): void {
		this.current = this.clamp(typeof target === 'number' ? target : this.indexOf(target));
	}

	forward(): void {
		this.go(this.current + 1);
	}

	/** One step back, but not before `first`. */
	back(first: Id | number = 0): void {
		const floor = typeof first === 'number' ? first : this.indexOf(first);
		this.go(Math.max(floor, this.current - 1));
	}

	/** Runs a step's work unless another is running; resolves with its outcome (false when refused). */
	async run(work: () => Promise<boolean>): Promise<boolean> {
		if (this.busy) return false;
		this.busy = true;
		try {
			return await work();
		} finally {
			this.busy = false;
		}
	}

	private clamp(index: number): number {
		return Math.min(Math.max(0, index), this.steps.length - 1);
	}
}
