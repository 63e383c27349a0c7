import { defineConfig } from 'vitest/config';

export default defineConfig({
	test: {
		include: ['desktop/**/*.test.ts'],
		environment: 'node',
		fileParallelism: false,
		testTimeout: 90_000,
		hookTimeout: 90_000
	}
});
