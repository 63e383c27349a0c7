/**
 * First-run onboarding: the user's name (required), optional details and photo, an organisation to
 * join or create (or skip), and the welcome page that completes the profile.
 */
import { toast } from 'svelte-sonner';
import { croppedFile } from '$lib/components/image-cropper/crop';
import { cacheBusted } from '$lib/shell/images';
import { StepMachine } from '$lib/wizard/step-machine.svelte';
import { onboardingApi, orgApi, type JoinApplication, type OnboardingUser } from './api';

export type OnboardingStep = 'name' | 'details' | 'organisation' | 'welcome';

export const ONBOARDING_STEPS = [
	{ id: 'name', label: 'Name', description: 'Tell us who you are' },
	{ id: 'details', label: 'Details', description: 'Optional profile information', optional: true },
	{ id: 'organisation', label: 'Organisation', description: 'Join or create an organisation', optional: true },
	{ id: 'welcome', label: 'Welcome', description: "You're all set!" }
] as const;

/** The step a `?step=` names, else the first. */
export function onboardingStart(step: string | null): number {
	return Math.max(
		0,
		ONBOARDING_STEPS.findIndex((entry) => entry.id === step)
	);
}

const NAME_TOO_SHORT = 'Must be at least 2 characters';

export class OnboardingWizard extends StepMachine<OnboardingStep> {
	firstName = $state('');
	lastName = $state('');
	jobTitle = $state('');
	phoneNumber = $state('');
	avatar = $state<string | null>(null);
	touched = $state(false);
	pending = $state<JoinApplication[]>([]);
	readonly hasOrganisation: boolean;

	constructor(
		user: OnboardingUser,
		start: number,
		private readonly api = { ...onboardingApi, applications: orgApi.applications },
		/** Where a completed profile goes: a full load of the dashboard. */
		private readonly leave: () => void = () => window.location.assign('/dashboard')
	) {
		super(ONBOARDING_STEPS, start);
		this.firstName = user.firstName ?? '';
		this.lastName = user.lastName ?? '';
		this.jobTitle = user.jobTitle ?? '';
		this.phoneNumber = user.phoneNumber ?? '';
		this.avatar = user.avatarUrl ?? null;
		this.hasOrganisation = !!user.organisationId;
	}

	get firstError(): string | null {
		return this.touched && this.firstName.trim().length < 2 ? NAME_TOO_SHORT : null;
	}

	get lastError(): string | null {
		return this.touched && this.lastName.trim().length < 2 ? NAME_TOO_SHORT : null;
	}

	get namesValid(): boolean {
		return this.firstName.trim().length >= 2 && this.lastName.trim().length >= 2;
	}

	/** Continue needs an organisation on its step; only Skip passes it without one. */
	override get canContinue(): boolean {
		return !this.busy && !(this.at('organisation') && !this.hasOrganisation);
	}

	async loadPending(): Promise<void> {
		try {
			const result = await this.api.applications();
			this.pending = result.ok ? result.data.applications.filter((application) => application.status === 'pending') : [];
		} catch {
			this.pending = [];
		}
	}

	/** Saves the name and details on leaving their steps; Continue on the name step shows its errors first. */
	override async next(skip = false): Promise<void> {
		if (this.busy) return;
		if (this.at('name')) {
			this.touched = true;
			if (!this.namesValid) return;
		}
		if (this.at('organisation') && !this.hasOrganisation && !skip) return;
		await this.run(async () => {
			if ((this.at('name') || this.at('details')) && !(await this.saveProfile(false))) return false;
			this.forward();
			return true;
		});
	}

	async finish(): Promise<void> {
		await this.run(async () => {
			const saved = await this.saveProfile(true);
			if (saved) this.leave();
			return saved;
		});
	}

	/** Enter moves on like Continue (or finishes on the welcome page) unless focus is on a control. */
	onEnter(event: KeyboardEvent): void {
		if (event.key !== 'Enter' || this.busy || event.isComposing) return;
		const target = event.target as HTMLElement | null;
		if (target?.closest?.('button, a, [role="dialog"]')) return;
		if (this.at('name') && !this.namesValid) return;
		if (this.at('organisation') && !this.hasOrganisation) return;
		event.preventDefault();
		if (this.at('welcome')) void this.finish();
		else void this.next();
	}

	async uploadAvatar(objectUrl: string): Promise<void> {
		try {
			const result = await this.api.uploadAvatar(await croppedFile(objectUrl, 'avatar'));
			if (!result.ok) throw new Error(result.error);
			this.avatar = cacheBusted(result.data.avatarUrl);
			toast.success('Profile photo updated');
		} catch {
			toast.error('Failed to upload profile photo');
		}
	}

	async removeAvatar(): Promise<void> {
		try {
			const result = await this.api.deleteAvatar();
			if (!result.ok) throw new Error(result.error);
			this.avatar = null;
			toast.success('Profile photo removed');
		} catch {
			toast.error('Failed to remove profile photo');
		}
	}

	private async saveProfile(complete: boolean): Promise<boolean> {
		const fields: { firstName: string; lastName: string; jobTitle?: string; phoneNumber?: string; complete: boolean } = {
			firstName: this.firstName.trim(),
			lastName: this.lastName.trim(),
			complete
		};
		if (this.jobTitle.trim()) fields.jobTitle = this.jobTitle.trim();
		if (this.phoneNumber.trim()) fields.phoneNumber = this.phoneNumber.trim();
		try {
			const result = await this.api.saveProfile(fields);
			if (!result.ok) toast.error(result.error);
			return result.ok;
		} catch {
			toast.error('Failed to save profile');
			return false;
		}
	}
}
