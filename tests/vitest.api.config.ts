import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vitest/config';

export default defineConfig({
	resolve: {
		// The API tests call the service through the client's own typed calls.
		alias: {
			$lib: fileURLToPath(new URL('../client/src/lib', import.meta.url)),
			'$env/static/public': fileURLToPath(new URL('./support/env-public.ts', import.meta.url))
		}
	},
	test: {
		include: ['api/**/*.test.ts'],
		environment: 'node',
		fileParallelism: false,
		testTimeout: 30_000,
		hookTimeout: 60_000
	}
});
