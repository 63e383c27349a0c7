import { describe, expect, it } from 'vitest';
import type { Transport } from '$lib/api/core';
import { applicationCalls, type ReviewedApplication } from './api';
import { applicantName, approveNote, rejectNote, sourceLabel, statusLabel } from './rules';

function application(fields: Partial<ReviewedApplication>): ReviewedApplication {
	return { id: 'a1', status: 'pending', ...fields };
}

describe('user application texts', () => {
	it.each([
		[{ userFirstName: 'Gus', userLastName: 'Guest', userEmail: 'gus@x.test' }, 'Gus Guest'],
		[{ userEmail: 'gus@x.test' }, 'gus@x.test'],
		[{}, 'Unknown User']
	])('names the applicant %j as %s', (fields, name) => {
		expect(applicantName(application(fields))).toBe(name);
	});

	it("tells a project administrator's request from a user's own, with its notes", () => {
		const added = application({ initiatedByUserId: 'u9', initiatorFirstName: 'Olive', initiatorLastName: 'Owner', projectName: 'Pier 4' });
		expect([sourceLabel(added), sourceLabel(application({}))]).toEqual(['Project Admin', 'User Request']);
		expect(approveNote(added)).toBe(
			'This user was added to project "Pier 4" by Olive Owner. They already have project access and are awaiting organisation membership approval.'
		);
		expect(rejectNote({ ...added, projectName: null })).toBe(
			'This user was added to a project by Olive Owner. Rejecting will mark them as "unaffiliated" with your organisation, but they will retain their project access.'
		);
	});

	it('labels the known statuses and shows others as they are', () => {
		expect(['pending', 'approved', 'rejected', 'revoked'].map(statusLabel)).toEqual(['Pending', 'Approved', 'Rejected', 'revoked']);
	});

	it('leaves an empty template choice and response out of what it sends', async () => {
		const bodies: unknown[] = [];
		const send: Transport = async (_path, init) => {
			bodies.push(JSON.parse(String(init?.body)));
			return new Response('{"success":true,"message":"Done"}');
		};
		const calls = applicationCalls(send);
		await calls.approve('o1', 'a1', null, '  ');
		await calls.approve('o1', 'a1', 't1', ' Welcome ');
		await calls.reject('o1', 'a1', '');
		expect(bodies).toEqual([
			{ applicationId: 'a1' },
			{ applicationId: 'a1', permissionTemplateId: 't1', adminResponse: 'Welcome' },
			{ applicationId: 'a1' }
		]);
	});
});
