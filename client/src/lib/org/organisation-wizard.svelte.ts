/**
 * The create-organisation wizard. A guest organisation is created on the name step; a host one
 * first picks its details (discipline, mail prefix), is created when leaving them, and then goes
 * straight to the tools, the profile staying open from the step list.
 */
import { toast } from 'svelte-sonner';
import type { GeocoderConfig } from '$lib/components/address-search/mapbox';
import { croppedFile } from '$lib/components/image-cropper/crop';
import { cacheBusted } from '$lib/shell/images';
import { StepMachine } from '$lib/wizard/step-machine.svelte';
import { orgApi, type OrganisationSearchResult } from './api';
import { normaliseBusinessNumber, validateBusinessNumber, validateOrganisationName } from './rules';
import { announceSetUp } from './set-up';

export type OrganisationStep = 'name' | 'details' | 'profile' | 'tools' | 'complete';
export type AccountType = 'host' | 'guest';

const STEPS = [
	{ id: 'name', label: 'Name', description: 'Name your organisation' },
	{ id: 'details', label: 'Details', description: 'Optional information', optional: true },
	{ id: 'profile', label: 'Profile', description: 'Logo and office', optional: true },
	{ id: 'tools', label: 'Tools', description: 'Set up defaults', optional: true },
	{ id: 'complete', label: 'Complete', description: "You're all set!" }
] as const;

export const OFFICE_FIELDS = [
	{ key: 'streetAddress1', label: 'Street address' },
	{ key: 'city', label: 'City' },
	{ key: 'state', label: 'State / Province' },
	{ key: 'postalCode', label: 'Postal code' },
	{ key: 'country', label: 'Country' }
] as const;
export type OfficeField = (typeof OFFICE_FIELDS)[number]['key'];

export interface OrganisationWizardHooks {
	/** The organisation exists: the switcher and the layout should load it. */
	created(id: string): void;
	/** Its logo changed (null when removed). */
	logoChanged(id: string, logo: string | null): void;
}

export class OrganisationWizard extends StepMachine<OrganisationStep> {
	/** The name step's three views: the form, organisations like it, and the confirmation. */
	view = $state<'form' | 'similar' | 'confirm'>('form');
	name = $state('');
	businessNumber = $state('');
	accountType = $state<AccountType>('guest');
	touched = $state(false);
	similar = $state<OrganisationSearchResult[]>([]);
	searching = $state(false);

	createdId = $state<string | null>(null);
	createdType = $state<AccountType>('guest');

	discipline = $state('');
	mailPrefix = $state('');
	logo = $state<string | null>(null);
	address = $state<Record<OfficeField, string>>({ streetAddress1: '', city: '', state: '', postalCode: '', country: '' });
	addressErrors = $state<Partial<Record<string, string>>>({});
	toolChoice = $state<'defaults' | 'blank' | null>(null);
	geocoder = $state<GeocoderConfig | null>(null);

	constructor(
		private readonly api = orgApi,
		private readonly hooks: OrganisationWizardHooks = { created: () => undefined, logoChanged: () => undefined }
	) {
		super(STEPS);
	}

	get nameError(): string | null {
		return this.touched ? validateOrganisationName(this.name) : null;
	}

	get numberError(): string | null {
		return validateBusinessNumber(this.businessNumber);
	}

	/** Before the organisation exists only passed steps open; after it, any step up to the tools but the name. */
	override canVisit(index: number): boolean {
		if (index === this.indexOf('complete')) return false;
		if (this.createdId) return index > 0 && index <= Math.max(this.current, this.indexOf('tools')) && index !== this.current;
		return index < this.current;
	}

	override get showsFooter(): boolean {
		return !this.at('name') && !this.finished;
	}

	override get canGoBack(): boolean {
		return !this.busy && !(this.at('details') && this.createdId);
	}

	override get canContinue(): boolean {
		return !this.busy && !(this.at('tools') && !this.toolChoice);
	}

	/** From the details of a host not yet created back to its confirmation; otherwise one step, not before the details. */
	override back(): void {
		if (this.at('details') && !this.createdId) {
			this.go('name');
			this.view = 'confirm';
			return;
		}
		if (this.current > this.indexOf('details')) super.back('details');
	}

	override get busyLabel(): string {
		if (this.at('tools') && this.toolChoice === 'defaults') return 'Setting up...';
		if (this.at('details') && !this.createdId) return 'Creating...';
		return 'Saving...';
	}

	/** Looks for organisations like the one named before creating it. */
	async startCreate(): Promise<void> {
		this.touched = true;
		if (validateOrganisationName(this.name) || this.numberError) return;
		this.searching = true;
		try {
			const number = normaliseBusinessNumber(this.businessNumber);
			const result = await this.api.search({ name: this.name.trim(), includeUserOrgs: 'true', businessNumber: number || undefined });
			this.similar = result.ok ? result.data.organisations : [];
			this.view = this.similar.length ? 'similar' : 'confirm';
		} catch {
			toast.error('Failed to search for organisations');
		} finally {
			this.searching = false;
		}
	}

	/** The confirmation: a guest is created now, a host picks its details first. */
	async confirm(): Promise<void> {
		if (this.accountType === 'host') {
			this.go('details');
			return;
		}
		await this.run(async () => {
			if (await this.create()) this.go('details');
			return true;
		});
	}

	/** Saves the step being left (unless skipped) and moves on; a failed save keeps the user there. */
	override async next(skip = false): Promise<void> {
		await this.run(async () => {
			try {
				const hostJustCreated = this.at('details') && !this.createdId;
				if (!(await this.save(skip))) return false;
				if (hostJustCreated) this.go('tools');
				else this.forward();
				return true;
			} catch {
				toast.error('Something went wrong. Please try again.');
				return false;
			}
		});
	}

	async uploadLogo(objectUrl: string): Promise<void> {
		const id = this.createdId;
		if (!id) return;
		try {
			const result = await this.api.uploadImage(id, 'logo', await croppedFile(objectUrl, 'logo'));
			if (!result.ok) throw new Error(result.error);
			this.logo = cacheBusted(result.data.imageUrl);
			this.hooks.logoChanged(id, this.logo);
			toast.success('Logo uploaded');
		} catch {
			toast.error('Failed to upload logo');
		}
	}

	async removeLogo(): Promise<void> {
		const id = this.createdId;
		if (!id) return;
		try {
			const result = await this.api.deleteImage(id, 'logo');
			if (!result.ok) throw new Error(result.error);
			this.logo = null;
			this.hooks.logoChanged(id, null);
			toast.success('Logo removed');
		} catch {
			toast.error('Failed to remove logo');
		}
	}

	backToForm(): void {
		this.similar = [];
		this.view = 'form';
	}

	private resetForm(): void {
		this.name = '';
		this.businessNumber = '';
		this.accountType = 'guest';
		this.touched = false;
		this.similar = [];
		this.view = 'form';
	}

	private async create(): Promise<boolean> {
		try {
			const host = this.accountType === 'host';
			const prefix = this.mailPrefix.trim().toUpperCase();
			const result = await this.api.create({
				name: this.name.trim(),
				description: '',
				businessNumber: normaliseBusinessNumber(this.businessNumber),
				accountType: this.accountType,
				...(host && this.discipline ? { discipline: this.discipline } : {}),
				...(host && prefix ? { mailPrefix: prefix } : {})
			});
			if (!result.ok) {
				toast.error(
					result.status === 409 ? 'Unable to create organisation with identical details. Please modify the name or business number.' : result.error
				);
				return false;
			}
			const id = result.data.data.id;
			toast.success('Organisation created successfully');
			this.createdId = id;
			this.createdType = this.accountType;
			this.resetForm();
			void this.loadGeocoder(id);
			this.hooks.created(id);
			return true;
		} catch {
			toast.error('Failed to create organisation');
			return false;
		}
	}

	private async loadGeocoder(id: string): Promise<void> {
		try {
			const result = await this.api.settings(id);
			const token = result.ok ? result.data.mapboxAccessToken : null;
			this.geocoder = result.ok && token ? { token, baseUrl: result.data.mapboxApiUrl ?? null } : null;
		} catch {
			this.geocoder = null;
		}
	}

	private async save(skip: boolean): Promise<boolean> {
		const id = this.createdId;
		if (this.at('details')) {
			if (!id) return this.create();
			const prefix = this.mailPrefix.trim().toUpperCase();
			if (skip || (!this.discipline && !prefix)) return true;
			const result = await this.api.patch(id, {
				...(this.discipline ? { discipline: this.discipline } : {}),
				...(prefix ? { mailPrefix: prefix } : {})
			});
			if (!result.ok) toast.error(result.error);
			return result.ok;
		}
		if (this.at('profile') && !skip && id) {
			const { streetAddress1, city, country } = this.address;
			if (!streetAddress1.trim() && !city.trim() && !country.trim()) return true;
			const body: Record<string, string> = { name: 'Main Office' };
			for (const [key, value] of Object.entries(this.address)) if (value.trim()) body[key] = value.trim();
			const result = await this.api.saveOfficeAddress(id, body);
			this.addressErrors = result.ok ? {} : result.fieldErrors;
			if (!result.ok) toast.error(result.error);
			return result.ok;
		}
		if (this.at('tools') && !skip && this.toolChoice === 'defaults' && id) {
			const result = await this.api.toolDefaults(id);
			if (!result.ok) {
				toast.error(result.error);
				return false;
			}
			announceSetUp(result.data.message, result.data.created, 'Tool defaults created successfully');
		}
		return true;
	}
}
