import js from '@eslint/js';
import { defineConfig } from 'eslint/config';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';
import ts from 'typescript-eslint';
import svelteConfig from './client/svelte.config.js';

export default defineConfig(
	{
		ignores: ['**/node_modules/', 'build*/', 'client/build/', 'client/.svelte-kit/', 'service/', 'src/', 'bench/', 'tests/desktop/']
	},
	js.configs.recommended,
	ts.configs.recommended,
	svelte.configs.recommended,
	{
		languageOptions: { globals: { ...globals.browser, ...globals.node } }
	},
	{
		files: ['**/*.svelte', '**/*.svelte.ts'],
		languageOptions: { parserOptions: { parser: ts.parser, extraFileExtensions: ['.svelte'], svelteConfig } }
	},
	{
		rules: {
			// TypeScript checks names itself, including the DOM's types.
			'no-undef': 'off',
			// The client is served from the root: there is no base path for resolve() to add.
			'svelte/no-navigation-without-resolve': 'off',
			// Local lookup tables inside functions are not state; the rule cannot tell them apart.
			'svelte/prefer-svelte-reactivity': 'off',
			'@typescript-eslint/no-unused-vars': [
				'error',
				{ argsIgnorePattern: '^_', varsIgnorePattern: '^_', destructuredArrayIgnorePattern: '^_', caughtErrors: 'none' }
			]
		}
	},
	{
		// Test doubles stand in for third-party objects whose types are not worth spelling out.
		files: ['tests/**/*.ts'],
		rules: { '@typescript-eslint/no-explicit-any': 'off' }
	}
);
