import { describe, expect, it } from 'vitest';
import { matchBulkActionRoute } from './bulk-actions';

describe('bulk-action routes', () => {
	it.each([
		['/org1/proj1/directory/people/add', '/directory/people/add'],
		['/org1/proj1/directory/people', '/directory/people'],
		['/org1/directory/people/p1', '/directory/people'],
		['/org1/proj1/directory/companies', '/directory'],
		['/org1/directory', '/directory'],
		['/org1/proj1/mail/inbox', '/mail/inbox'],
		['/org1/proj1/mail/drafts', '/mail/drafts'],
		['/org1/proj1/documents/register', '/documents/register'],
		['/org1/proj1/documents/temp', '/documents/temp'],
		['/org1/proj1/mail/sent', null],
		['/org1/proj1/documents/transmittals', null],
		['/org1/dashboard', null]
	])('%s takes the entries of %s', (path, route) => {
		expect(matchBulkActionRoute(path)).toBe(route);
	});
});
