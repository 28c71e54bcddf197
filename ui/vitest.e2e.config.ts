import { defineConfig } from 'vitest/config'

// Browser tests: each file starts the loopback test host and drives the real
// page in Debian's chromium. CTest runs one file per test; within a file the
// tests run one after another.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    setupFiles: ['e2e/setup.ts'],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 90_000,
    teardownTimeout: 30_000,
  },
})
