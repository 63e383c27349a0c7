// Builds the bench page: the real schedule editor from the client's source on a plain page, and
// the plain keyed list it is compared with.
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
	resolve: { alias: { $lib: here('../../../client/src/lib') } },
	build: { minify: process.env.BENCH_MINIFY !== 'no', outDir: process.env.BENCH_OUT ?? here('./out/dist'), emptyOutDir: true }
});
