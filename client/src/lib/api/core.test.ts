// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { z } from 'zod';
import { call, endpoint, fillPath, firstFieldErrors, type Transport } from './core';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: '' }));

const saveAddress = endpoint(
	'POST',
	'/api/organisations/{organisationId}/settings/address',
	z.object({ message: z.string().optional() }),
	'Failed to save office'
);
const search = endpoint('GET', '/api/organisations/search', z.object({ organisations: z.array(z.object({ id: z.string() })) }), 'Failed to search');

function answering(status: number, body: string | object, headers: Record<string, string> = {}) {
	const text = typeof body === 'string' ? body : JSON.stringify(body);
	return vi.fn<Transport>(async () => new Response(text, { status, headers }));
}

describe('path templates', () => {
	it('encodes each value as one segment and refuses a missing one or one that would leave it', () => {
		expect(fillPath('/api/{organisationId}/{projectId}/settings', { organisationId: 'a/b', projectId: 'p 1?' })).toBe('/api/a%2Fb/p%201%3F/settings');
		expect(() => fillPath('/api/{organisationId}/x', {})).toThrow('No value for {organisationId}');
		for (const value of ['', '.', '..'])
			expect(() => fillPath('/api/organisations/{organisationId}', { organisationId: value })).toThrow('Not a path segment');
	});
});

describe('call', () => {
	it('sends JSON to the filled path and hands back the checked data without unknown fields', async () => {
		const send = answering(200, { success: true, message: 'Saved', internal: 1 });
		const result = await call(saveAddress, { params: { organisationId: 'o 1' }, body: { city: 'Sydney' }, send });
		expect(result).toEqual({ ok: true, data: { message: 'Saved' } });
		expect(send).toHaveBeenCalledWith('/api/organisations/o%201/settings/address', {
			method: 'POST',
			headers: { Accept: 'application/json' },
			body: '{"city":"Sydney"}'
		});
	});

	it('sends a GET without method or body and leaves out undefined query values', async () => {
		const send = answering(200, { organisations: [{ id: 'o1' }] });
		await call(search, { query: { name: 'Acme & Co', businessNumber: undefined }, send });
		expect(send).toHaveBeenCalledWith('/api/organisations/search?name=Acme+%26+Co', { headers: { Accept: 'application/json' } });
	});

	it('passes form data through as it is', async () => {
		const send = answering(200, {});
		const form = new FormData();
		form.append('file', new Blob(['x']), 'x.png');
		await call(saveAddress, { params: { organisationId: 'o1' }, body: form, send });
		expect(send.mock.calls[0]![1]!.body).toBe(form);
	});

	it.each([
		['the service error', 400, { success: false, error: 'Name is required' }, 'Name is required'],
		['the message when there is no error', 429, { message: 'Daily limit reached for today' }, 'Daily limit reached for today'],
		['success false with a 200 status', 200, { success: false, error: 'Not allowed' }, 'Not allowed'],
		['the plain text of a proxy', 502, 'Bad gateway', 'Bad gateway'],
		['the fixed text for an HTML page', 502, '<html><body>Bad gateway</body></html>', 'Failed to save office'],
		['the fixed text for an empty body', 500, '', 'Failed to save office'],
		['the fixed text for an empty error', 500, { error: '' }, 'Failed to save office']
	])('reports %s on failure', async (_name, status, body, error) => {
		const result = await call(saveAddress, { params: { organisationId: 'o1' }, send: answering(status, body) });
		expect(result).toEqual({ ok: false, status, error, fieldErrors: {} });
	});

	it('reports the first message of each field of a refused form', async () => {
		const body = { success: false, form: { errors: { city: ['Required', 'Too short'], country: [] } } };
		const result = await call(saveAddress, { params: { organisationId: 'o1' }, send: answering(400, body) });
		expect(result).toEqual({ ok: false, status: 400, error: 'Failed to save office', fieldErrors: { city: 'Required' } });
	});

	it('turns an answer of the wrong shape into a failure instead of passing it on', async () => {
		const logged = vi.spyOn(console, 'error').mockImplementation(() => undefined);
		const result = await call(search, { send: answering(200, { organisations: 'none' }) });
		expect(result).toEqual({ ok: false, status: 200, error: 'Failed to search', fieldErrors: {} });
		expect(logged.mock.calls[0]![0]).toBe('[api] GET /api/organisations/search: the answer does not have the expected shape');
	});

	it('throws only when no answer came at all', async () => {
		const send = vi.fn<Transport>(async () => Promise.reject(new TypeError('Failed to fetch')));
		await expect(call(search, { send })).rejects.toThrow('Failed to fetch');
	});
});

describe('field errors', () => {
	it('keeps the first message of each field and skips anything unreadable', () => {
		expect(firstFieldErrors({ email: ['Taken', 'Other'], password: [], name: 'Plain', bad: [3] })).toEqual({ email: 'Taken', name: 'Plain' });
		expect(firstFieldErrors(null)).toEqual({});
	});
});
