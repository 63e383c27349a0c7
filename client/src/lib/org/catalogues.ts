/** Fixed lists the organisation and project screens pick from: disciplines, currencies, time zones. */

export interface Discipline {
	value: string;
	label: string;
	group: string;
}

const DISCIPLINE_GROUPS: [string, string[]][] = [
	['Architecture & Design', ['architect', 'interior_designer', 'landscape_architect', 'urban_planner']],
	[
		'Engineering',
		[
			'structural_engineer',
			'civil_engineer',
			'geotechnical_engineer',
			'mechanical_engineer',
			'electrical_engineer',
			'hydraulic_engineer',
			'fire_engineer',
			'facade_engineer',
			'acoustic_engineer',
			'traffic_engineer',
			'environmental_engineer'
		]
	],
	['Construction & Management', ['construction_manager', 'project_manager', 'principal_contractor', 'head_contractor', 'subcontractor']],
	['Cost & Commercial', ['quantity_surveyor', 'cost_consultant', 'estimator']],
	[
		'Specialist Consultants',
		['building_surveyor', 'land_surveyor', 'heritage_consultant', 'sustainability_consultant', 'bca_consultant', 'access_consultant']
	],
	['Client & Development', ['developer', 'owner', 'client_representative']],
	[
		'Trades',
		[
			'plumber',
			'electrician',
			'carpenter',
			'concretor',
			'roofer',
			'tiler',
			'painter',
			'plasterer',
			'glazier',
			'bricklayer',
			'steel_fixer',
			'formworker',
			'scaffolder',
			'crane_operator',
			'demolition_contractor',
			'excavation_contractor',
			'flooring_contractor',
			'waterproofer',
			'renderer',
			'cabinet_maker',
			'joiner',
			'locksmith',
			'hvac_technician',
			'fire_protection_contractor',
			'security_systems_contractor',
			'lift_contractor',
			'pool_builder',
			'landscaper',
			'fencer',
			'paver'
		]
	],
	['Other', ['other']]
];

const LABEL_EXCEPTIONS: Record<string, string> = {
	bca_consultant: 'BCA Consultant',
	hvac_technician: 'HVAC Technician',
	lift_contractor: 'Lift/Elevator Contractor'
};

function titleCase(value: string): string {
	return value
		.split('_')
		.map((word) => (word ? word[0]!.toUpperCase() + word.slice(1) : word))
		.join(' ');
}

export const DISCIPLINES: Discipline[] = DISCIPLINE_GROUPS.flatMap(([group, values]) =>
	values.map((value) => ({ value, label: LABEL_EXCEPTIONS[value] ?? titleCase(value), group }))
);

/** Group headings in order of first appearance. */
export const DISCIPLINE_GROUP_NAMES: string[] = DISCIPLINE_GROUPS.map(([group]) => group);

/** The label of a discipline value; an unknown value is shown as it is, an empty one as "". */
export function disciplineLabel(value: string | null | undefined): string {
	if (!value) return '';
	return DISCIPLINES.find((discipline) => discipline.value === value)?.label ?? value;
}

export interface Currency {
	value: string;
	label: string;
	symbol: string;
}

export const CURRENCIES: Currency[] = [
	{ value: 'AUD', label: 'AUD - Australian Dollar', symbol: '$' },
	{ value: 'USD', label: 'USD - US Dollar', symbol: '$' },
	{ value: 'EUR', label: 'EUR - Euro', symbol: '€' },
	{ value: 'GBP', label: 'GBP - British Pound', symbol: '£' },
	{ value: 'JPY', label: 'JPY - Japanese Yen', symbol: '¥' },
	{ value: 'INR', label: 'INR - Indian Rupee', symbol: '₹' },
	{ value: 'KRW', label: 'KRW - Korean Won', symbol: '₩' },
	{ value: 'RUB', label: 'RUB - Russian Ruble', symbol: '₽' },
	{ value: 'THB', label: 'THB - Thai Baht', symbol: '฿' },
	{ value: 'VND', label: 'VND - Vietnamese Dong', symbol: '₫' },
	{ value: 'TRY', label: 'TRY - Turkish Lira', symbol: '₺' },
	{ value: 'CAD', label: 'CAD - Canadian Dollar', symbol: '$' },
	{ value: 'NZD', label: 'NZD - New Zealand Dollar', symbol: '$' },
	{ value: 'SGD', label: 'SGD - Singapore Dollar', symbol: '$' }
];

export function currencySymbol(code: string | null | undefined): string {
	return CURRENCIES.find((currency) => currency.value === code)?.symbol ?? '$';
}

export interface TimeZoneOption {
	value: string;
	label: string;
	/** Fixed standard offset; it does not follow daylight saving. */
	offset: string;
}

export const TIME_ZONES: TimeZoneOption[] = [
	{ value: 'Pacific/Honolulu', label: 'Hawaii Time (Honolulu)', offset: '-10:00' },
	{ value: 'America/Anchorage', label: 'Alaska Time (Anchorage)', offset: '-09:00' },
	{ value: 'America/Los_Angeles', label: 'Pacific Time (US & Canada)', offset: '-08:00' },
	{ value: 'America/Vancouver', label: 'Pacific Time (Vancouver)', offset: '-08:00' },
	{ value: 'America/Denver', label: 'Mountain Time (US & Canada)', offset: '-07:00' },
	{ value: 'America/Chicago', label: 'Central Time (US & Canada)', offset: '-06:00' },
	{ value: 'America/Mexico_City', label: 'Central Time (Mexico City)', offset: '-06:00' },
	{ value: 'America/New_York', label: 'Eastern Time (US & Canada)', offset: '-05:00' },
	{ value: 'America/Toronto', label: 'Eastern Time (Toronto)', offset: '-05:00' },
	{ value: 'America/Sao_Paulo', label: 'Brasília Time (São Paulo)', offset: '-03:00' },
	{ value: 'America/Argentina/Buenos_Aires', label: 'Argentina Time (Buenos Aires)', offset: '-03:00' },
	{ value: 'UTC', label: 'UTC (Coordinated Universal Time)', offset: '+00:00' },
	{ value: 'Europe/London', label: 'Greenwich Mean Time (London)', offset: '+00:00' },
	{ value: 'Europe/Paris', label: 'Central European Time (Paris)', offset: '+01:00' },
	{ value: 'Europe/Berlin', label: 'Central European Time (Berlin)', offset: '+01:00' },
	{ value: 'Europe/Rome', label: 'Central European Time (Rome)', offset: '+01:00' },
	{ value: 'Europe/Madrid', label: 'Central European Time (Madrid)', offset: '+01:00' },
	{ value: 'Europe/Amsterdam', label: 'Central European Time (Amsterdam)', offset: '+01:00' },
	{ value: 'Europe/Vienna', label: 'Central European Time (Vienna)', offset: '+01:00' },
	{ value: 'Europe/Stockholm', label: 'Central European Time (Stockholm)', offset: '+01:00' },
	{ value: 'Africa/Lagos', label: 'West Africa Time (Lagos)', offset: '+01:00' },
	{ value: 'Europe/Helsinki', label: 'Eastern European Time (Helsinki)', offset: '+02:00' },
	{ value: 'Europe/Athens', label: 'Eastern European Time (Athens)', offset: '+02:00' },
	{ value: 'Africa/Cairo', label: 'Eastern European Time (Cairo)', offset: '+02:00' },
	{ value: 'Africa/Johannesburg', label: 'South Africa Standard Time (Johannesburg)', offset: '+02:00' },
	{ value: 'Europe/Moscow', label: 'Moscow Standard Time (Moscow)', offset: '+03:00' },
	{ value: 'Africa/Nairobi', label: 'East Africa Time (Nairobi)', offset: '+03:00' },
	{ value: 'Asia/Dubai', label: 'Gulf Standard Time (Dubai)', offset: '+04:00' },
	{ value: 'Asia/Karachi', label: 'Pakistan Standard Time (Karachi)', offset: '+05:00' },
	{ value: 'Asia/Kolkata', label: 'India Standard Time (Delhi)', offset: '+05:30' },
	{ value: 'Asia/Dhaka', label: 'Bangladesh Standard Time (Dhaka)', offset: '+06:00' },
	{ value: 'Asia/Bangkok', label: 'Indochina Time (Bangkok)', offset: '+07:00' },
	{ value: 'Asia/Singapore', label: 'Singapore Standard Time (Singapore)', offset: '+08:00' },
	{ value: 'Asia/Hong_Kong', label: 'Hong Kong Time (Hong Kong)', offset: '+08:00' },
	{ value: 'Asia/Shanghai', label: 'China Standard Time (Beijing)', offset: '+08:00' },
	{ value: 'Australia/Perth', label: 'Australian Western Time (Perth)', offset: '+08:00' },
	{ value: 'Asia/Tokyo', label: 'Japan Standard Time (Tokyo)', offset: '+09:00' },
	{ value: 'Asia/Seoul', label: 'Korea Standard Time (Seoul)', offset: '+09:00' },
	{ value: 'Australia/Adelaide', label: 'Australian Central Time (Adelaide)', offset: '+09:30' },
	{ value: 'Australia/Darwin', label: 'Australian Central Time (Darwin)', offset: '+09:30' },
	{ value: 'Australia/Sydney', label: 'Australian Eastern Time (Sydney)', offset: '+10:00' },
	{ value: 'Australia/Melbourne', label: 'Australian Eastern Time (Melbourne)', offset: '+10:00' },
	{ value: 'Australia/Brisbane', label: 'Australian Eastern Time (Brisbane)', offset: '+10:00' },
	{ value: 'Pacific/Auckland', label: 'New Zealand Standard Time (Auckland)', offset: '+12:00' },
	{ value: 'Pacific/Fiji', label: 'Fiji Time (Suva)', offset: '+12:00' }
];

/** What the picker shows: the label with the offset in brackets. */
export function timeZoneDisplay(option: TimeZoneOption): string {
	return `${option.label} (${option.offset})`;
}
