/**
 * Address look-up against the Mapbox geocoding places service. The service hands the client the
 * access token (and, where set, another address of the geocoder) with a settings load.
 */

export const DEFAULT_GEOCODER_URL = 'https://api.mapbox.com';
export const MIN_QUERY_LENGTH = 3;
export const SEARCH_DELAY_MS = 300;

export interface GeocoderConfig {
	token: string;
	baseUrl?: string | null;
}

export interface GeocodingFeature {
	id?: string;
	place_name: string;
	text?: string;
	address?: string;
	center?: [number, number];
	context?: { id: string; text: string }[];
}

export interface FoundAddress {
	streetAddress1: string;
	streetAddress2: string;
	city: string;
	state: string;
	postalCode: string;
	country: string;
	latitude: string;
	longitude: string;
}

type Fetcher = (input: string, init?: RequestInit) => Promise<Response>;

export function geocodingUrl(config: GeocoderConfig, query: string): string {
	const base = (config.baseUrl || DEFAULT_GEOCODER_URL).replace(/\/+$/, '');
	const params = new URLSearchParams({
		access_token: config.token,
		limit: '8',
		types: 'address,place',
		autocomplete: 'true'
	});
	return `${base}/geocoding/v5/mapbox.places/${encodeURIComponent(query)}.json?${params}`;
}

/** The features matching a query; throws when the service does not answer with a result list. */
export async function searchAddresses(
	config: GeocoderConfig,
	query: string,
	fetchImpl: Fetcher = (input, init) => fetch(input, init),
	signal?: AbortSignal
): Promise<GeocodingFeature[]> {
	const response = await fetchImpl(geocodingUrl(config, query.trim()), { signal, credentials: 'omit' });
	if (!response.ok) throw new Error(`Geocoding failed with status ${response.status}`);
	const body = (await response.json()) as { features?: unknown };
	if (!Array.isArray(body.features)) throw new Error('Geocoding answer without features');
	return body.features.filter((feature): feature is GeocodingFeature => !!feature && typeof (feature as GeocodingFeature).place_name === 'string');
}

/** The form fields a chosen result fills. */
export function featureToAddress(feature: GeocodingFeature): FoundAddress {
	const street = feature.address ? `${feature.address} ${feature.text ?? ''}`.trim() : (feature.place_name.split(',')[0] ?? '').trim();
	const parts: Record<string, string> = {};
	for (const entry of feature.context ?? []) {
		const kind = entry.id.split('.')[0] ?? '';
		if (!(kind in parts)) parts[kind] = entry.text;
	}
	const [longitude, latitude] = feature.center ?? [];
	return {
		streetAddress1: street,
		streetAddress2: '',
		city: parts.place ?? parts.locality ?? '',
		state: parts.region ?? '',
		postalCode: parts.postcode ?? '',
		country: parts.country ?? '',
		latitude: latitude === undefined ? '' : String(latitude),
		longitude: longitude === undefined ? '' : String(longitude)
	};
}
