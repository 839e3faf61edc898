import { defineConfig } from 'vitest/config';

// Browser tests: the global set-up builds the page into a scratch folder and serves it on the loopback
// address with a fake bridge; each test file drives Debian's Chromium through playwright-core.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    globalSetup: ['e2e/global-setup.ts'],
    testTimeout: 30_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
