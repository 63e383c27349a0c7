/**
 * The add-person dialogs of the two directories: their fields, the lookup hint under the e-mail,
 * when the button may be pressed, and the call. The dialogs only draw them.
 */
import { toast } from 'svelte-sonner';
import { directoryApi, type DirectoryApi, type LookupResult, type ProjectOrganisationChoice } from './api';
import { EmailLookup } from './lookup.svelte';
import { check, organisationPersonSchema, projectPersonSchema, type Errors } from './rules';

type Api = Pick<DirectoryApi, 'lookup' | 'addOrCreate' | 'createAndAdd'>;

/** What a submit came to: the success text to carry to the list, or nothing (the dialog stays). */
export type SubmitOutcome = { done: true; message: string } | { done: false };

async function lookupAnswer(api: Api, query: { email: string; organisationId: string; projectId?: string }): Promise<LookupResult | null> {
	const result = await api.lookup(query);
	return result.ok ? result.data : null;
}

abstract class PersonForm {
	email = $state('');
	firstName = $state('');
	lastName = $state('');
	jobTitle = $state('');
	errors = $state<Errors>({});
	submitting = $state(false);
	readonly lookup: EmailLookup;

	constructor(fetch: (email: string) => Promise<LookupResult | null>) {
		this.lookup = new EmailLookup(fetch, (person) => {
			this.firstName = person.firstName;
			this.lastName = person.lastName;
			this.jobTitle = person.jobTitle;
		});
	}

	/** The e-mail field changed. */
	emailChanged(): void {
		this.lookup.input(this.email);
	}

	/** A found person's names come from their account. */
	get namesLocked(): boolean {
		return this.lookup.exists;
	}

	reset(): void {
		this.lookup.reset();
		this.email = '';
		this.firstName = '';
		this.lastName = '';
		this.jobTitle = '';
		this.errors = {};
		this.submitting = false;
	}

	protected person() {
		return { email: this.email, firstName: this.firstName, lastName: this.lastName, jobTitle: this.jobTitle };
	}
}

export class AddPersonForm extends PersonForm {
	permissionTemplateId = $state('');

	constructor(
		private readonly organisationId: string,
		private readonly api: Api = directoryApi
	) {
		super((email) => lookupAnswer(api, { email, organisationId }));
	}

	get alreadyMember(): boolean {
		return !!this.lookup.result?.alreadyInOrganisation;
	}

	get hint(): string {
		if (this.lookup.looking) return 'Looking for user...';
		const result = this.lookup.result;
		if (result?.alreadyInOrganisation) return 'User is already in the organisation';
		if (result?.exists) return 'This person already exists, add them to the organisation';
		if (result) return 'New person - please provide details';
		return "Enter user's email to lookup existing users";
	}

	get canSubmit(): boolean {
		return !this.submitting && !!this.email.trim() && !this.alreadyMember;
	}

	override reset(): void {
		super.reset();
		this.permissionTemplateId = '';
	}

	async submit(): Promise<SubmitOutcome> {
		if (!this.canSubmit) return { done: false };
		const checked = check(organisationPersonSchema, this.person());
		this.errors = checked.ok ? {} : checked.errors;
		if (!checked.ok) return { done: false };
		this.submitting = true;
		try {
			const result = await this.api.addOrCreate(this.organisationId, { ...checked.data, permissionTemplateId: this.permissionTemplateId || null });
			if (result.ok) return { done: true, message: result.data.message ?? '' };
			toast.error(result.error);
		} catch (error) {
			console.error('[directory]', error);
			toast.error('Failed to add user to organisation');
		} finally {
			this.submitting = false;
		}
		return { done: false };
	}
}

export class CreateAccountForm extends PersonForm {
	organisationId = $state('');
	projectPermissionTemplateId = $state('');

	constructor(
		private readonly projectId: string,
		hostOrganisationId: string,
		private readonly organisations: () => ProjectOrganisationChoice[],
		private readonly api: Api = directoryApi
	) {
		super((email) => lookupAnswer(api, { email, organisationId: hostOrganisationId, projectId }));
	}

	get alreadyInProject(): boolean {
		return !!this.lookup.result?.alreadyInProject;
	}

	get hint(): string {
		if (this.lookup.looking) return 'Looking for user...';
		const result = this.lookup.result;
		if (result?.alreadyInProject) return 'User is already in this project';
		if (result?.exists) return 'This person already exists, select an organisation to add them';
		if (result) return 'New person - please provide details';
		return "Enter user's email to lookup existing users";
	}

	/** The line under the organisation picker when the chosen organisation approves its members. */
	get approvalNote(): string | null {
		const chosen = this.organisations().find((organisation) => organisation.id === this.organisationId);
		if (!chosen?.requiresApproval) return null;
		const memberships = this.lookup.result?.organisationMemberships ?? [];
		if (memberships.some((membership) => membership.organisationId === chosen.id)) return 'User is already a member of this organisation';
		return 'User will have immediate project access, but organisation membership requires admin approval';
	}

	get canSubmit(): boolean {
		return (
			!this.submitting &&
			!!this.email.trim() &&
			!!this.firstName.trim() &&
			!!this.organisationId &&
			!!this.projectPermissionTemplateId &&
			!this.alreadyInProject
		);
	}

	override reset(): void {
		super.reset();
		this.organisationId = '';
		this.projectPermissionTemplateId = '';
	}

	async submit(): Promise<SubmitOutcome> {
		if (!this.canSubmit) return { done: false };
		const checked = check(projectPersonSchema, {
			...this.person(),
			organisationId: this.organisationId,
			projectPermissionTemplateId: this.projectPermissionTemplateId
		});
		this.errors = checked.ok ? {} : checked.errors;
		if (!checked.ok) return { done: false };
		this.submitting = true;
		try {
			const result = await this.api.createAndAdd(this.projectId, checked.data);
			if (result.ok) return { done: true, message: result.data.message ?? '' };
			toast.error(result.error);
		} catch (error) {
			console.error('[directory]', error);
			toast.error('Failed to add user to project');
		} finally {
			this.submitting = false;
		}
		return { done: false };
	}
}
