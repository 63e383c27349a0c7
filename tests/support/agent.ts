/**
 * One user of the service as the client is: the client's own typed calls, sent over fetch with a
 * cookie jar instead of the browser's. Each agent holds its own session.
 */
import type { Transport } from '$lib/api/core';
import { authCalls } from '$lib/auth/api';
import { onboardingCalls, orgCalls, projectCalls } from '$lib/org/api';
import { buildServiceRequestInit } from '$lib/platform/service';
import { shellCalls } from '$lib/shell/api';

export interface RawAnswer {
	status: number;
	/** The parsed JSON body, or the text when it is not JSON. */
	body: unknown;
	setCookies: string[];
	headers: Headers;
}

export class Agent {
	private readonly jar = new Map<string, string>();
	/** The last answer as it came, for the checks the typed result does not carry (all messages, cookies). */
	last: RawAnswer | null = null;

	readonly auth: ReturnType<typeof authCalls>;
	readonly org: ReturnType<typeof orgCalls>;
	readonly project: ReturnType<typeof projectCalls>;
	readonly onboarding: ReturnType<typeof onboardingCalls>;
	readonly shell: ReturnType<typeof shellCalls>;

	constructor(readonly base: string) {
		this.auth = authCalls(this.send);
		this.org = orgCalls(this.send);
		this.project = projectCalls(this.send);
		this.onboarding = onboardingCalls(this.send);
		this.shell = shellCalls(this.send);
	}

	/** The Cookie header this agent sends, empty when it holds no cookie. */
	get cookie(): string {
		return Array.from(this.jar, ([name, value]) => `${name}=${value}`).join('; ');
	}

	readonly send: Transport = async (path, init) => {
		const options = buildServiceRequestInit(init);
		const headers = new Headers(options.headers);
		if (this.jar.size > 0) headers.set('cookie', this.cookie);
		const response = await fetch(this.base + path, { ...options, headers, redirect: 'manual' });
		const setCookies = response.headers.getSetCookie();
		for (const line of setCookies) {
			const [pair = '', ...attributes] = line.split(';');
			const split = pair.indexOf('=');
			const name = pair.slice(0, split).trim();
			const value = pair.slice(split + 1).trim();
			const expired = attributes.some((attribute) => /^\s*max-age=0\s*$/i.test(attribute));
			if (!value || expired) this.jar.delete(name);
			else this.jar.set(name, value);
		}
		const text = await response.clone().text();
		let body: unknown = text;
		try {
			body = JSON.parse(text);
		} catch {
			// Kept as text.
		}
		this.last = { status: response.status, body, setCookies, headers: response.headers };
		return response;
	};
}
