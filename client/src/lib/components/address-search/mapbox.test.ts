// @vitest-environment node
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { featureToAddress, searchAddresses, type GeocodingFeature } from './mapbox';

const FEATURES: GeocodingFeature[] = [
	{
		id: 'address.1',
		place_name: '12 George Street, Sydney New South Wales 2000, Australia',
		address: '12',
		text: 'George Street',
		center: [151.2073, -33.8688],
		context: [
			{ id: 'postcode.7', text: '2000' },
			{ id: 'locality.3', text: 'The Rocks' },
			{ id: 'place.9', text: 'Sydney' },
			{ id: 'region.2', text: 'New South Wales' },
			{ id: 'country.1', text: 'Australia' }
		]
	},
	{
		id: 'place.5',
		place_name: 'Parramatta, New South Wales, Australia',
		text: 'Parramatta',
		center: [151.0, -33.81],
		context: [
			{ id: 'locality.8', text: 'Parramatta CBD' },
			{ id: 'region.2', text: 'New South Wales' }
		]
	}
];

/** A stand-in geocoder on loopback: records each request and answers per query. */
let server: Server;
let baseUrl: string;
const requests: URL[] = [];

beforeAll(async () => {
	server = createServer((request, response) => {
		const url = new URL(request.url ?? '/', 'http://fake');
		requests.push(url);
		const query = decodeURIComponent(
			url.pathname
				.split('/')
				.pop()!
				.replace(/\.json$/, '')
		);
		if (query === 'broken') {
			response.writeHead(500).end('{}');
			return;
		}
		const features = query === 'nowhere' ? [] : FEATURES;
		response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ type: 'FeatureCollection', features }));
	});
	await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
	baseUrl = `http://127.0.0.1:${(server.address() as AddressInfo).port}/`;
});

afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));

describe('address search against the geocoding service', () => {
	it('asks the places path with the token and search options', async () => {
		const features = await searchAddresses({ token: 'tk.test', baseUrl }, ' 12 George St/2 ');
		expect(features.map((feature) => feature.place_name)).toEqual(FEATURES.map((feature) => feature.place_name));
		const request = requests.at(-1)!;
		expect(request.pathname).toBe(`/geocoding/v5/mapbox.places/${encodeURIComponent('12 George St/2')}.json`);
		expect(Object.fromEntries(request.searchParams)).toEqual({
			access_token: 'tk.test',
			limit: '8',
			types: 'address,place',
			autocomplete: 'true'
		});
	});

	it('returns an empty list when nothing matches and fails on an error answer', async () => {
		expect(await searchAddresses({ token: 't', baseUrl }, 'nowhere')).toEqual([]);
		await expect(searchAddresses({ token: 't', baseUrl }, 'broken')).rejects.toThrow('status 500');
	});
});

describe('filling the form from a result', () => {
	it('takes house number and street, the place over the locality, and the centre as text', () => {
		expect(featureToAddress(FEATURES[0]!)).toEqual({
			streetAddress1: '12 George Street',
			streetAddress2: '',
			city: 'Sydney',
			state: 'New South Wales',
			postalCode: '2000',
			country: 'Australia',
			latitude: '-33.8688',
			longitude: '151.2073'
		});
	});

	it('without a house number takes the first part of the place name, and the locality without a place', () => {
		expect(featureToAddress(FEATURES[1]!)).toMatchObject({
			streetAddress1: 'Parramatta',
			city: 'Parramatta CBD',
			state: 'New South Wales',
			postalCode: '',
			country: ''
		});
	});
});
