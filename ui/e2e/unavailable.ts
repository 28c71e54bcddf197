// A test that needs something of the machine (a CUPS scheduler) it cannot
// have here: under CI=true that fails the test; elsewhere the test is
// skipped with a note that the browser tests' reporter (vitest.e2e.config.ts)
// turns into CTest's "skipped" exit status.
export const UNAVAILABLE_NOTE = 'unavailable here: '

export function requireOrSkip(ctx: { skip: (note?: string) => never }, available: boolean, what: string): void {
  if (available) return
  if (process.env.CI === 'true') throw new Error(`${what} is needed under CI=true`)
  ctx.skip(`${UNAVAILABLE_NOTE}${what}`)
}
