import { defineConfig } from 'vitest/config';

// Browser benchmarks: the same served page and fake bridge as the browser tests, measured rather than
// asserted. Run with `npx vitest run --config vitest.bench.config.ts`; the figures go to standard output.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.bench.ts'],
    globalSetup: ['e2e/global-setup.ts'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
