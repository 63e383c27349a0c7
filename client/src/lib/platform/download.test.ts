import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { downloadFromService, OBJECT_URL_LIFETIME_MS } from './download';
import { base64, installFakeHost } from './testing/fake-host';

vi.mock('$env/static/public', () => ({ PUBLIC_SERVICE_BASE_URL: 'https://service.example.test' }));

interface Clicked {
	href: string;
	download: string;
	attached: boolean;
}

let clicked: Clicked[];

beforeEach(() => {
	clicked = [];
	vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
		clicked.push({ href: this.href, download: this.download, attached: this.isConnected });
	});
});

afterEach(() => {
	vi.useRealTimers();
});

function desktopAnswering(status: number, body = ''): ReturnType<typeof installFakeHost> {
	return installFakeHost({
		http_open: () => ({ rid: 1 }),
		http_send: () => ({ status, statusText: '', url: 'https://service.example.test/f', headers: [], bodyRid: 2 }),
		http_read_body: () => ({ chunk: base64(body), done: true })
	});
}

describe('downloadFromService', () => {
	it('on the desktop throws "Download failed: <status>" for a non-2xx answer and saves nothing', async () => {
		desktopAnswering(404, '{"error":"Not found"}');
		await expect(downloadFromService('/api/files/x', 'plan.pdf')).rejects.toThrow(/^Download failed: 404$/);
		expect(clicked).toEqual([]);
	});

	it('on the desktop saves the fetched bytes through an object URL that is released later', async () => {
		vi.useFakeTimers();
		const { calls } = desktopAnswering(200, '%PDF-1.7');
		const created: Blob[] = [];
		vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
			created.push(blob as Blob);
			return 'blob:https://app/42';
		});
		const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);

		await downloadFromService('/api/files/x', 'plan.pdf');

		expect(calls[0]?.args).toMatchObject({ method: 'GET', url: 'https://service.example.test/api/files/x' });
		expect(await created[0]?.text()).toBe('%PDF-1.7');
		expect(clicked).toEqual([{ href: 'blob:https://app/42', download: 'plan.pdf', attached: true }]);
		expect(document.querySelectorAll('a')).toHaveLength(0);
		expect(revoke).not.toHaveBeenCalled();
		vi.advanceTimersByTime(OBJECT_URL_LIFETIME_MS);
		expect(revoke).toHaveBeenCalledWith('blob:https://app/42');
	});

	it('on the web lets the browser fetch the service path itself', async () => {
		const fetchMock = vi.fn();
		vi.stubGlobal('fetch', fetchMock);
		await downloadFromService('/api/files/x?inline=0', 'register.csv');
		expect(clicked).toHaveLength(1);
		expect(new URL(clicked[0]!.href).pathname + new URL(clicked[0]!.href).search).toBe('/api/files/x?inline=0');
		expect(clicked[0]?.download).toBe('register.csv');
		expect(document.querySelectorAll('a')).toHaveLength(0);
		expect(fetchMock).not.toHaveBeenCalled();
	});
});
