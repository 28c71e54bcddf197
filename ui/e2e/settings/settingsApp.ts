// Shared steps of the settings screen's browser tests.
import { readFileSync } from 'node:fs'
import { join } from 'node:path'
import { launch, scratchFolder, type LaunchOptions, type ZvApp } from '../harness'

// Opens the settings screen signed in; unless `opened` is false, returns once
// its opening steps have all been answered.
export async function openSettings(
  options: LaunchOptions & { before?: (app: ZvApp) => Promise<void>; opened?: boolean } = {},
) {
  const app = await launch({ session: true, ...options, settings: { locale: 'en', ...options.settings } })
  await options.before?.(app)
  await app.open('/settings')
  await app.page.getByTestId('general-card').waitFor()
  if (options.opened !== false) {
    await app.waitForCall('get_printers')
    await app.page.locator('[data-testid="printer-refresh"]:not([disabled])').waitFor()
  }
  return app
}

// The first order sync of the run has stored its orders.
export const synced = (app: ZvApp) =>
  app.host.waitForEvent('sync-status', (p) => p.state === 'idle' && !!p.lastSyncAt, 60000)

// The patches the page sent from call `from` on.
export const patches = (app: ZvApp, from = 0) =>
  app.calls.slice(from).filter((c) => c.cmd === 'update_settings').map((c) => c.args.patch)

// The settings file the core wrote.
export const storedSettings = (app: ZvApp) => JSON.parse(readFileSync(join(app.dataDir, 'settings.json'), 'utf8'))

// Removed when the test is done.
export const freshFolder = () => scratchFolder('zv-folder-')

export const switchOf = (app: ZvApp, key: string) => app.page.getByTestId(`toggle-${key}`).getByRole('switch')

// Everything the page sent up to now has been answered once a later call
// made by a click has been seen: the refresh button's "get_printers".
export async function barrier(app: ZvApp): Promise<number> {
  const from = app.calls.length
  await app.page.getByTestId('printer-refresh').click()
  await app.waitForCall('get_printers', () => true, { from })
  return from
}
