// The card buttons of the orders screen against the real core: they exist only
// while printing is switched on with a printer, and follow the settings
// screen's switch without a reload.
import { describe, expect, it } from 'vitest'
import { HOUR, now, orders, row, start } from './kit'

const LONG = { timeout: 30_000 }

describe('card buttons', () => {
  // Five page loads and four screen changes: longer than the default on a loaded small machine.
  it('are there only while printing is switched on with a printer, for orders that have not expired', { timeout: 120_000 }, async () => {
    const t = now()
    const service = orders(3, 89001, (i) => (i === 2 ? { createdUnix: t - 29 * 24 * HOUR, name: 'Stare' } : {}))
    const app = await start({ service, settings: { printingEnabled: true, printerName: 'Stand-in printer' } })
    const bar = app.page.getByTestId('selection-bar')
    const print = (id: string) => row(app, id).getByTestId('card-print')
    const open = (id: string) => row(app, id).getByTestId('card-open')

    const cases: [string, Record<string, unknown>, boolean][] = [
      ['on with a printer', { printingEnabled: true, printerName: 'Stand-in printer' }, true],
      ['off with a printer', { printingEnabled: false, printerName: 'Stand-in printer' }, false],
      ['on without a printer', { printingEnabled: true, printerName: null }, false],
      ['on with an empty printer name', { printingEnabled: true, printerName: '' }, false],
    ]
    for (const [name, patch, shown] of cases) {
      expect(await app.host.invoke('update_settings', { patch }), name).toHaveProperty('ok')
      await app.page.reload()
      await row(app, '89001').waitFor()
      await row(app, '89001').getByTestId('row-select').check()
      await bar.waitFor()
      for (const id of ['89001', '89002']) {
        expect(await print(id).count(), `${name}: ${id}`).toBe(shown ? 1 : 0)
        expect(await open(id).count(), `${name}: ${id}`).toBe(1)
      }
      expect(await bar.getByTestId('selection-print').count(), name).toBe(shown ? 1 : 0)
      if (shown) expect(await bar.getByTestId('selection-print').innerText()).toBe('Print cards (1)')
      // An expired order has no card buttons at all.
      expect(await row(app, '89003').getByTestId('card-open').count(), name).toBe(0)
      expect(await print('89003').count(), name).toBe(0)
    }

    // Printing switched on and off from the settings screen: the orders
    // screen follows without a reload.
    expect(await app.host.invoke('update_settings', { patch: { printerName: 'Stand-in printer' } })).toHaveProperty('ok')
    await app.page.reload()
    await row(app, '89001').waitFor()
    await row(app, '89001').getByTestId('row-select').check()
    const goTo = async (link: string) => {
      await app.page.getByRole('link', { name: link, exact: true }).click()
      if (link === 'Orders') await row(app, '89001').waitFor()
      else await app.page.getByTestId('printing-card').waitFor()
    }
    const printingSwitch = app.page.getByTestId('toggle-printingEnabled').getByRole('switch')
    await goTo('Settings')
    await expect.poll(() => printingSwitch.getAttribute('aria-checked')).toBe('true')
    await printingSwitch.click()
    await expect.poll(() => printingSwitch.getAttribute('aria-checked'), LONG).toBe('false')
    await goTo('Orders')
    expect(await print('89001').count()).toBe(0)
    expect(await bar.getByTestId('selection-print').count()).toBe(0)
    await goTo('Settings')
    await printingSwitch.click()
    await expect.poll(() => printingSwitch.getAttribute('aria-checked'), LONG).toBe('true')
    await goTo('Orders')
    expect(await print('89001').getAttribute('title')).toBe('Print card')
    expect(await bar.getByTestId('selection-print').innerText()).toBe('Print cards (1)')
  })
})
