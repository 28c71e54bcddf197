import { defineConfig } from 'vitest/config'
import type { Reporter } from 'vitest/node'
import { UNAVAILABLE_NOTE } from './e2e/unavailable'

// A run whose every test passed or was skipped, with at least one skipped for
// want of something the machine lacks (requireOrSkip), ends with status 77,
// which CTest reports as skipped rather than passed.
const SKIPPED_EXIT = 77
const unavailableReporter: Reporter = {
  onTestRunEnd(modules, errors, reason) {
    if (reason !== 'passed' || errors.length) return
    for (const m of modules)
      for (const t of m.children.allTests('skipped')) {
        const result = t.result()
        if (result.state === 'skipped' && result.note?.startsWith(UNAVAILABLE_NOTE)) {
          process.exitCode = SKIPPED_EXIT
          return
        }
      }
  },
}

// Browser tests: each file starts the loopback test host and drives the real
// page in Debian's chromium. CTest runs one file per test; within a file the
// tests run one after another, often beside three other files on a
// two-processor machine, so every wait has room for a slow page.
// cmake/targets/ui_tests.cmake gives each file a CTest limit above the sum
// of these, so a test that hangs is named by vitest's own time-out.
export default defineConfig({
  test: {
    include: ['e2e/**/*.e2e.ts'],
    environment: 'node',
    setupFiles: ['e2e/setup.ts'],
    fileParallelism: false,
    testTimeout: 90_000,
    hookTimeout: 60_000,
    teardownTimeout: 30_000,
    // expect.poll's own default (1 s) is shorter than a leaving transition
    // on a loaded machine.
    expect: { poll: { timeout: 15_000 } },
    reporters: ['default', unavailableReporter],
  },
})
