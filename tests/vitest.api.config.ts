import { defineConfig } from 'vitest/config';

export default defineConfig({
	test: {
		include: ['api/**/*.test.ts'],
		environment: 'node',
		fileParallelism: false,
		testTimeout: 30_000,
		hookTimeout: 60_000
	}
});
