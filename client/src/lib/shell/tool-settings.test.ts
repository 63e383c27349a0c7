import { describe, expect, it } from 'vitest';
import { toolSettingsFor } from './tool-settings';

describe('tool settings index', () => {
	it.each([
		['personal', '/settings/tools', '/settings/tools/documents'],
		['organisation', '/o1/tools', '/o1/tools/document-templates'],
		['project', '/o1/p1/tools', '/o1/p1/tools/document-templates']
	] as const)('links the %s document settings page', (scope, base, href) => {
		const items = toolSettingsFor(scope, base).items;
		expect(items.find((item) => item.title === 'Document Settings')?.href).toBe(href);
	});

	it.each([
		['personal', '/settings/tools', '/settings/tools/mail'],
		['organisation', '/o1/tools', '/o1/tools/mail-templates'],
		['project', '/o1/p1/tools', '/o1/p1/tools/mail-templates']
	] as const)('links the %s mail settings page', (scope, base, href) => {
		expect(toolSettingsFor(scope, base).items.find((item) => item.title === 'Mail Settings')?.href).toBe(href);
	});

	it('lists modules without a settings page as unlinked', () => {
		const contracts = toolSettingsFor('project', '/o1/p1/tools').items.find((item) => item.title === 'Contract Settings');
		expect(contracts).toBeDefined();
		expect(contracts?.href).toBeUndefined();
	});
});
