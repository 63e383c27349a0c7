// Builds the bench page: the real register table component from the client's source, mounted on a
// plain page (no SvelteKit router; the two $app modules it uses are stood in for).
import { fileURLToPath } from 'node:url';
import { svelte, vitePreprocess } from '@sveltejs/vite-plugin-svelte';
import tailwindcss from '@tailwindcss/vite';
import { defineConfig } from 'vite';

const here = (path) => fileURLToPath(new URL(path, import.meta.url));

export default defineConfig({
	root: here('./page'),
	base: './',
	logLevel: 'warn',
	plugins: [tailwindcss(), svelte({ preprocess: vitePreprocess() })],
	resolve: {
		alias: {
			$lib: here('../../client/src/lib'),
			'$app/navigation': here('./page/stubs/navigation.ts'),
			'$app/state': here('./page/stubs/state.ts')
		}
	},
	build: { outDir: process.env.BENCH_OUT ?? here('./out/dist'), emptyOutDir: true }
});
