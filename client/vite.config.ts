import { sveltekit } from '@sveltejs/kit/vite';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	plugins: [tailwindcss(), sveltekit()],
	// Tests that mount components need Svelte's browser build.
	resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
	build: {
		// SvelteKit writes the whole site in one plugin hook; timing hints about it are noise.
		rolldownOptions: { checks: { bundlerTimings: false } }
	},
	test: {
		include: ['src/**/*.test.ts'],
		environment: 'happy-dom',
		restoreMocks: true,
		unstubGlobals: true
	}
});
