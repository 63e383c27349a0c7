/**
 * Creating a company with its administrator from a project's people list, in four stages: the
 * organisation and its administrator, optional further accounts, a review, and the outcome. The
 * service creates the organisation and the administrator together; further accounts are added one
 * after another afterwards, and each one's outcome is kept for the last stage.
 */
import { toast } from 'svelte-sonner';
import { orgApi, type OrganisationSearchResult } from '$lib/org/api';
import { normaliseBusinessNumber } from '$lib/org/rules';
import { StepMachine } from '$lib/wizard/step-machine.svelte';
import { directoryApi, directoryEndpoints, type DirectoryApi, type LookupResult } from './api';
import { EmailLookup } from './lookup.svelte';
import { check, organisationDetailsSchema, wizardPersonSchema, type Errors } from './rules';

export type WizardStage = 'organisation' | 'accounts' | 'review' | 'complete';

const STAGES = [
	{ id: 'organisation', label: 'Organisation', description: 'Organisation and administrator' },
	{ id: 'accounts', label: 'Accounts', description: 'Additional accounts', optional: true },
	{ id: 'review', label: 'Review', description: 'Review & Confirm' },
	{ id: 'complete', label: 'Complete', description: 'Setup complete' }
] as const;

export const SIMILAR_SEARCH_DELAY_MS = 500;

export interface WizardAccount {
	email: string;
	firstName: string;
	lastName: string;
	jobTitle: string;
	projectPermissionTemplateId: string;
}

export interface AccountOutcome {
	account: WizardAccount;
	/** The reason it failed; null when the account was created. */
	error: string | null;
}

type Api = Pick<DirectoryApi, 'lookup' | 'createWithDirector' | 'createAndAdd'>;
type Search = Pick<typeof orgApi, 'search'>;

/** One person's small form inside the wizard, with its own lookup. */
export class WizardPerson {
	email = $state('');
	firstName = $state('');
	lastName = $state('');
	jobTitle = $state('');
	projectPermissionTemplateId = $state('');
	errors = $state<Errors>({});
	readonly lookup: EmailLookup;

	constructor(
		fetch: (email: string) => Promise<LookupResult | null>,
		private readonly foundHint: string
	) {
		this.lookup = new EmailLookup(fetch, (person) => {
			this.firstName = person.firstName;
			this.lastName = person.lastName;
			this.jobTitle = person.jobTitle;
		});
	}

	emailChanged(): void {
		this.lookup.input(this.email);
	}

	get namesLocked(): boolean {
		return this.lookup.exists;
	}

	get alreadyInProject(): boolean {
		return !!this.lookup.result?.alreadyInProject;
	}

	get hint(): string {
		if (this.lookup.looking) return 'Looking for user...';
		const result = this.lookup.result;
		if (result?.alreadyInProject) return 'This person is already in this project';
		if (result?.exists) return this.foundHint;
		if (result) return 'New user - please provide details';
		return 'Enter email to check if they already exist';
	}

	values(): WizardAccount {
		return {
			email: this.email.trim(),
			firstName: this.firstName.trim(),
			lastName: this.lastName.trim(),
			jobTitle: this.jobTitle.trim(),
			projectPermissionTemplateId: this.projectPermissionTemplateId
		};
	}

	validate(role: 'Director' | 'Worker'): WizardAccount | null {
		const checked = check(wizardPersonSchema(role), this.values());
		this.errors = checked.ok ? {} : checked.errors;
		return checked.ok ? checked.data : null;
	}

	reset(): void {
		this.lookup.reset();
		this.email = '';
		this.firstName = '';
		this.lastName = '';
		this.jobTitle = '';
		this.projectPermissionTemplateId = '';
		this.errors = {};
	}
}

export class CreateOrganisationWizard extends StepMachine<WizardStage> {
	organisationName = $state('');
	organisationDescription = $state('');
	businessNumber = $state('');
	discipline = $state('');
	detailErrors = $state<Errors>({});

	similar = $state<OrganisationSearchResult[]>([]);
	searchingSimilar = $state(false);
	#searchTimer: ReturnType<typeof setTimeout> | undefined;
	#searchSequence = 0;

	readonly director: WizardPerson;
	readonly worker: WizardPerson;
	accounts = $state<WizardAccount[]>([]);

	createdName = $state('');
	outcomes = $state<AccountOutcome[]>([]);

	constructor(
		private readonly projectId: string,
		hostOrganisationId: string,
		private readonly api: Api = directoryApi,
		private readonly search: Search = orgApi
	) {
		super(STAGES);
		const fetch = async (email: string) => {
			const result = await api.lookup({ email, organisationId: hostOrganisationId, projectId });
			return result.ok ? result.data : null;
		};
		this.director = new WizardPerson(fetch, 'Existing user found - they will be added as administrator');
		this.worker = new WizardPerson(fetch, 'Existing user found - they will be added to the organisation');
	}

	override get busyLabel(): string {
		return 'Creating...';
	}

	/** The name or business number changed: look for organisations like it shortly after. */
	detailsChanged(): void {
		clearTimeout(this.#searchTimer);
		const sequence = ++this.#searchSequence;
		const name = this.organisationName.trim();
		if (name.length < 3) {
			this.similar = [];
			this.searchingSimilar = false;
			return;
		}
		this.searchingSimilar = true;
		this.#searchTimer = setTimeout(() => void this.#searchSimilar(name, sequence), SIMILAR_SEARCH_DELAY_MS);
	}

	async #searchSimilar(name: string, sequence: number): Promise<void> {
		let found: OrganisationSearchResult[] = [];
		try {
			const number = normaliseBusinessNumber(this.businessNumber);
			const result = await this.search.search({ name, includeUserOrgs: 'true', businessNumber: number || undefined });
			if (result.ok) found = result.data.organisations;
		} catch (error) {
			console.error('[organisation wizard]', error);
		}
		if (sequence !== this.#searchSequence) return;
		this.similar = found;
		this.searchingSimilar = false;
	}

	get similarHeading(): string {
		const n = this.similar.length;
		return `Found ${n} similar organisation${n > 1 ? 's' : ''}. Consider joining an existing one if appropriate.`;
	}

	get canCreateAndContinue(): boolean {
		const d = this.director;
		return !!this.organisationName.trim() && !!d.email.trim() && !!d.firstName.trim() && !!d.projectPermissionTemplateId && !d.alreadyInProject;
	}

	/** Checks the first stage and moves to the accounts; nothing is sent yet. */
	createAndContinue(): boolean {
		if (!this.canCreateAndContinue) return false;
		const details = check(organisationDetailsSchema, {
			organisationName: this.organisationName,
			organisationDescription: this.organisationDescription,
			businessNumber: this.businessNumber
		});
		this.detailErrors = details.ok ? {} : details.errors;
		const director = this.director.validate('Director');
		if (!details.ok || !director) return false;
		this.go('accounts');
		return true;
	}

	addAccount(): boolean {
		const account = this.worker.validate('Worker');
		if (!account) return false;
		this.accounts = [...this.accounts, account];
		this.worker.reset();
		return true;
	}

	removeAccount(index: number): void {
		this.accounts = this.accounts.filter((_, i) => i !== index);
	}

	get failedOutcomes(): AccountOutcome[] {
		return this.outcomes.filter((outcome) => outcome.error !== null);
	}

	get createdOutcomes(): AccountOutcome[] {
		return this.outcomes.filter((outcome) => outcome.error === null);
	}

	/** The text the people list shows after "Done". */
	get doneMessage(): string {
		return `Organisation "${this.createdName}" created successfully`;
	}

	/** Creates the organisation with its administrator, then each account in turn. */
	confirm(): Promise<boolean> {
		return this.run(async () => {
			const director = this.director.values();
			const name = this.organisationName.trim();
			let organisationId: string;
			try {
				const result = await this.api.createWithDirector({
					organisationName: name,
					organisationDescription: this.organisationDescription.trim(),
					businessNumber: this.businessNumber.trim(),
					discipline: this.discipline,
					directorEmail: director.email,
					directorFirstName: director.firstName,
					directorLastName: director.lastName,
					directorJobTitle: director.jobTitle,
					projectId: this.projectId,
					projectPermissionTemplateId: director.projectPermissionTemplateId
				});
				if (!result.ok) {
					toast.error(result.error);
					return false;
				}
				organisationId = result.data.organisationId;
			} catch (error) {
				console.error('[organisation wizard]', error);
				toast.error('An unexpected error occurred');
				return false;
			}
			this.createdName = name;
			const outcomes: AccountOutcome[] = [];
			for (const account of this.accounts) outcomes.push({ account, error: await this.#createAccount(account, organisationId) });
			this.outcomes = outcomes;
			this.go('complete');
			return true;
		});
	}

	async #createAccount(account: WizardAccount, organisationId: string): Promise<string | null> {
		try {
			const result = await this.api.createAndAdd(this.projectId, { ...account, organisationId });
			if (result.ok) return null;
			return result.error === directoryEndpoints.createAndAdd.failure ? 'Failed to create account' : result.error;
		} catch {
			return 'Network error';
		}
	}

	/** Closing at any stage: every form back to empty, pending lookups and searches dropped. */
	reset(): void {
		clearTimeout(this.#searchTimer);
		this.#searchSequence++;
		this.organisationName = '';
		this.organisationDescription = '';
		this.businessNumber = '';
		this.discipline = '';
		this.detailErrors = {};
		this.similar = [];
		this.searchingSimilar = false;
		this.director.reset();
		this.worker.reset();
		this.accounts = [];
		this.outcomes = [];
		this.createdName = '';
		this.go('organisation');
	}
}
