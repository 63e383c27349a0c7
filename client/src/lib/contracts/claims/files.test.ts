import { describe, expect, it } from 'vitest';
import { entryFileKey, uploadEntryFiles } from './files';

const place = { organisationId: 'org', projectId: 'prj', contractId: 'ctr' };

describe('claim entry files', () => {
	it('keys a file under the claim and the entry kind with a 21-character id and the cleaned name', () => {
		expect(entryFileKey('ctr', 'clm', 'notes', 'Site photo #2 (east).jpg', 'A'.repeat(21))).toBe(
			`contracts/ctr/progress-claims/clm/notes/${'A'.repeat(21)}-Site-photo-2-(east).jpg`
		);
		const key = entryFileKey('ctr', 'clm', 'justifications', 'a/b\\c.pdf');
		expect(key).toMatch(/^contracts\/ctr\/progress-claims\/clm\/justifications\/[A-Za-z0-9_-]{21}-a-b-c\.pdf$/);
		expect(entryFileKey('ctr', 'clm', 'notes', 'x')).not.toBe(entryFileKey('ctr', 'clm', 'notes', 'x'));
	});

	it('uploads each file under its key and removes what it stored when a later upload fails', async () => {
		const requests: { method: string; path: string }[] = [];
		let uploads = 0;
		const send = async (path: string, init?: RequestInit) => {
			const method = init?.method ?? 'GET';
			requests.push({ method, path: decodeURIComponent(path) });
			if (method === 'DELETE') return new Response('{}', { status: 200 });
			uploads += 1;
			return uploads === 1 ? new Response(JSON.stringify({ documentId: 'file1' }), { status: 200 }) : new Response('', { status: 500 });
		};
		const one = new File(['ab'], 'one.txt', { type: 'text/plain' });
		const stored = await uploadEntryFiles(place, 'clm', 'notes', [one], send);
		expect(stored).toEqual([
			{
				documentId: 'file1',
				fileName: 'one.txt',
				fileSize: 2,
				filePath: expect.stringMatching(/^contracts\/ctr\/progress-claims\/clm\/notes\/.{21}-one\.txt$/)
			}
		]);
		expect(requests[0]!.path).toContain(`key=${stored[0]!.filePath}`);
		expect(requests[0]!.path).toContain('projectId=prj');

		uploads = 0;
		requests.length = 0;
		await expect(uploadEntryFiles(place, 'clm', 'notes', [one, new File(['c'], 'two.txt')], send)).rejects.toThrow();
		const removed = requests.filter((r) => r.method === 'DELETE');
		expect(removed).toHaveLength(1);
		expect(removed[0]!.path).toMatch(/key=contracts\/ctr\/progress-claims\/clm\/notes\/.{21}-one\.txt$/);
	});
});
