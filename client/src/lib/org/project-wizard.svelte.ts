/** The add-project wizard: name (creates the project), optional details and templates, done. */
import { toast } from 'svelte-sonner';
import { StepMachine } from '$lib/wizard/step-machine.svelte';
import { projectApi } from './api';
import { announceSetUp } from './set-up';
import { validateProjectName, withoutEmpty } from './rules';

export type ProjectStep = 'name' | 'details' | 'tools' | 'complete';

const STEPS = [
	{ id: 'name', label: 'Name', description: 'Name your project' },
	{ id: 'details', label: 'Details', description: 'Optional information', optional: true },
	{ id: 'tools', label: 'Tools', description: 'Activate templates', optional: true },
	{ id: 'complete', label: 'Complete', description: "You're all set!" }
] as const;

export interface CreatedProject {
	projectId: string;
	organisationId: string;
}

export class ProjectWizard extends StepMachine<ProjectStep> {
	name = $state('');
	touched = $state(false);
	created = $state<CreatedProject | null>(null);
	details = $state({ projectCode: '', description: '', projectStartDate: '', projectEndDate: '' });
	toolChoice = $state<'activate' | 'skip' | null>(null);

	constructor(
		/** The active organisation the project goes into; none means the page says so instead. */
		readonly organisationId: string | null,
		private readonly api = projectApi,
		/** Told when the project exists, so the switcher and the header can load it. */
		private readonly onCreated: (project: CreatedProject) => void = () => undefined
	) {
		super(STEPS);
	}

	get nameError(): string | null {
		return this.touched ? validateProjectName(this.name) : null;
	}

	get datesError(): string | null {
		const { projectStartDate: start, projectEndDate: end } = this.details;
		return start && end && end < start ? 'The end date may not be before the start date.' : null;
	}

	/** Once created, the passed steps after the name stay open until the end. */
	override canVisit(index: number): boolean {
		return index < this.current && index > 0 && !this.finished;
	}

	override get showsFooter(): boolean {
		return !this.at('name') && !this.finished;
	}

	override get canGoBack(): boolean {
		return !this.busy && this.current > this.indexOf('details');
	}

	override get canContinue(): boolean {
		return !this.busy && !(this.at('tools') && !this.toolChoice);
	}

	override get busyLabel(): string {
		return this.at('tools') ? 'Activating...' : 'Saving...';
	}

	override back(): void {
		super.back('details');
	}

	async create(): Promise<void> {
		this.touched = true;
		const organisationId = this.organisationId;
		if (validateProjectName(this.name) || !organisationId) return;
		await this.run(async () => {
			try {
				const result = await this.api.create(this.name, organisationId);
				if (!result.ok) {
					toast.error(result.error);
					return false;
				}
				this.created = { projectId: result.data.projectId, organisationId: result.data.organisationId };
				toast.success(result.data.message || 'Project created successfully');
				this.onCreated(this.created);
				this.go('details');
				return true;
			} catch {
				toast.error('Failed to create project');
				return false;
			}
		});
	}

	/** Saves the step being left (unless skipped) and moves on; a failed save keeps the user there. */
	override async next(skip = false): Promise<void> {
		await this.run(async () => {
			try {
				if (await this.save(skip)) this.forward();
			} catch {
				toast.error(this.at('tools') ? 'Failed to activate templates' : 'Failed to save details');
			}
			return true;
		});
	}

	private async save(skip: boolean): Promise<boolean> {
		const created = this.created;
		if (!created || skip) return true;
		if (this.at('details')) {
			if (this.datesError) {
				toast.error(this.datesError);
				return false;
			}
			const fields = withoutEmpty(this.details) as Record<string, string>;
			if (Object.keys(fields).length === 0) return true;
			const result = await this.api.patchSettings(created.organisationId, created.projectId, fields);
			if (!result.ok) toast.error(result.error);
			return result.ok;
		}
		if (this.at('tools') && this.toolChoice === 'activate') {
			const result = await this.api.activateTemplates(created.projectId, created.organisationId);
			if (!result.ok) {
				toast.error(result.error);
				return false;
			}
			announceSetUp(result.data.message, result.data.activated, 'Templates activated successfully');
		}
		return true;
	}
}
