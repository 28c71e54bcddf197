// Keyboard focus and modals: opening a dialog or the order drawer moves the
// focus into it, Tab and Shift+Tab go round inside it and never reach the
// controls behind, and closing it gives the focus back where it was.
import { describe, expect, it } from 'vitest'
import type { ZvApp } from '../harness'
import { orders, row, start } from '../orders/kit'
import { freshFolder, openSettings, switchOf, synced } from '../settings/settingsApp'

// Where the focus is: inside the element `selector`, or what holds it.
const focusIn = (app: ZvApp, selector: string) =>
  app.page.evaluate((sel) => {
    const active = document.activeElement
    const box = document.querySelector(sel)
    return box !== null && active !== null && box.contains(active)
  }, selector)

const activeTestId = (app: ZvApp) =>
  app.page.evaluate(() => (document.activeElement as HTMLElement | null)?.dataset.testid ?? document.activeElement?.tagName)

// Presses `key` `times` times; the focus must stay inside `selector` after
// every press. Answers the test ids it went through.
async function roundInside(app: ZvApp, selector: string, key: string, times: number): Promise<string[]> {
  const seen: string[] = []
  for (let i = 0; i < times; i++) {
    await app.page.keyboard.press(key)
    expect(await focusIn(app, selector), `${key} #${i + 1} left the modal for ${await activeTestId(app)}`).toBe(true)
    seen.push(String(await activeTestId(app)))
  }
  return seen
}

describe('focus behind a modal', () => {
  it('a dialog takes the focus, keeps Tab inside, and gives it back to the control that opened it', async () => {
    const app = await openSettings({ orders: 8, settings: { downloadFolder: freshFolder() } })
    await synced(app)
    const toggle = switchOf(app, 'autoDownload')
    await toggle.focus()
    await app.page.keyboard.press('Space')
    const dialog = app.page.getByTestId('dialog')
    await dialog.waitFor({ timeout: 20_000 })
    await expect.poll(() => focusIn(app, '[data-testid="dialog"]'), { timeout: 10_000 }).toBe(true)
    // Three buttons: going round both ways visits each and stays inside.
    const forward = await roundInside(app, '[data-testid="dialog"]', 'Tab', 7)
    expect(new Set(forward)).toEqual(new Set(['backlog-cancel', 'backlog-only-new', 'backlog-with-old']))
    const back = await roundInside(app, '[data-testid="dialog"]', 'Shift+Tab', 7)
    expect(new Set(back)).toEqual(new Set(forward))
    await app.capture('focus-backlog-dialog')

    await app.page.getByTestId('backlog-cancel').click()
    await dialog.waitFor({ state: 'detached', timeout: 20_000 })
    await expect.poll(() => app.page.evaluate(() => document.activeElement?.getAttribute('role')), { timeout: 10_000 }).toBe('switch')
    expect(await focusIn(app, '[data-testid="toggle-autoDownload"]')).toBe(true)
  })

  it('the update offer: the focus starts on its harmless answer and stays in the dialog', async () => {
    const app = await openSettings({})
    await app.host.scriptUpdater({ check: { version: '3.2.0', body: 'Notes.' } })
    await app.page.getByTestId('check-updates').focus()
    await app.page.keyboard.press('Enter')
    await app.page.getByTestId('dialog').waitFor({ timeout: 20_000 })
    await expect.poll(() => activeTestId(app), { timeout: 10_000 }).toBe('update-later')
    await roundInside(app, '[data-testid="dialog"]', 'Tab', 5)
    await roundInside(app, '[data-testid="dialog"]', 'Shift+Tab', 5)
    await app.page.getByTestId('update-later').click()
    await app.page.getByTestId('dialog').waitFor({ state: 'detached', timeout: 20_000 })
    await expect.poll(() => activeTestId(app), { timeout: 10_000 }).toBe('check-updates')
  })

  it('the order drawer, and a dialog opened from it, each keep the focus while on top', async () => {
    const app = await start({ service: orders(3) })
    await row(app, '50001').click()
    const drawer = '[data-testid="drawer"]'
    await app.page.locator(drawer).waitFor({ timeout: 20_000 })
    await expect.poll(() => focusIn(app, drawer), { timeout: 10_000 }).toBe(true)
    const visited = await roundInside(app, drawer, 'Tab', 8)
    expect(visited).toContain('drawer-close')
    expect(visited).toContain('drawer-status')
    await roundInside(app, drawer, 'Shift+Tab', 8)

    // The status dialog over the drawer: the keys stay in the dialog.
    await app.page.getByTestId('drawer-status').focus()
    await app.page.keyboard.press('Enter')
    await app.page.getByTestId('dialog').waitFor({ timeout: 20_000 })
    await expect.poll(() => focusIn(app, '[data-testid="dialog"]'), { timeout: 10_000 }).toBe(true)
    await roundInside(app, '[data-testid="dialog"]', 'Tab', 5)
    await roundInside(app, '[data-testid="dialog"]', 'Shift+Tab', 5)
    await app.page.getByTestId('status-dialog-cancel').click()
    await app.page.getByTestId('dialog').waitFor({ state: 'detached', timeout: 20_000 })
    await expect.poll(() => activeTestId(app), { timeout: 10_000 }).toBe('drawer-status')

    await app.page.getByTestId('drawer-close').click()
    await app.page.locator(drawer).waitFor({ state: 'detached', timeout: 20_000 })
    expect(await focusIn(app, drawer)).toBe(false)
  })
})
