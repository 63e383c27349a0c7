import { beforeEach, describe, expect, it } from 'vitest';
import { PREVIEWS_KEY, readPreviews, removePreview, storePreview } from './previews';

beforeEach(() => localStorage.clear());

describe('recent provider accounts', () => {
	it.each(['not json', '[1,2]', '"text"', 'null', '{"google": 5}'])('reads %j as empty', (stored) => {
		localStorage.setItem(PREVIEWS_KEY, stored);
		expect(readPreviews()).toEqual({});
	});

	it('stores per provider, and removing one leaves the others', () => {
		storePreview('google', { email: 'a@example.com', name: 'Ada' }, 1000);
		storePreview('microsoft', { email: 'b@example.com', name: null }, 2000);
		expect(JSON.parse(localStorage.getItem(PREVIEWS_KEY)!)).toEqual({
			google: { provider: 'google', email: 'a@example.com', name: 'Ada', lastUsed: 1000 },
			microsoft: { provider: 'microsoft', email: 'b@example.com', name: '', lastUsed: 2000 }
		});
		removePreview('google');
		expect(readPreviews()).toEqual({
			microsoft: { provider: 'microsoft', email: 'b@example.com', name: '', lastUsed: 2000 }
		});
	});
});
