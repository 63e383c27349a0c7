/// <reference types="vite/client" />
/**
 * The client's contract with the service: every call the client declares names a route the
 * service has, with the same method and path template.
 */
import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import { declaredEndpoints } from '$lib/api/core';
import { serviceBinary } from '../support/service';

// Every module's calls, so none is left out of the comparison.
import.meta.glob('$lib/**/api.ts', { eager: true });

interface Route {
	method: string;
	path: string;
	access: string;
}

/** A path template with its placeholders unnamed: the names may differ, the shape may not. */
const shape = (method: string, path: string) => `${method.toUpperCase()} ${path.replace(/\{[^}]*\}/g, '{}')}`;

describe('client and service contract', () => {
	it('has a service route for every call the client makes', () => {
		const routes = JSON.parse(execFileSync(serviceBinary(), ['routes'], { encoding: 'utf8' })) as Route[];
		const served = new Set(routes.map((route) => shape(route.method, route.path)));
		const calls = declaredEndpoints().map((call) => shape(call.method, call.path));
		// The comparison sees the modules' calls at all.
		expect(calls).toEqual(
			expect.arrayContaining(['POST /api/auth/login', 'GET /api/project/{}/{}/layout', 'DELETE /api/settings/account/profile/avatar'])
		);
		expect(calls.filter((call) => !served.has(call))).toEqual([]);
	});
});
