// Status changes against the real core: the inline menu, the drawer's dialog
// and the batch dialog with its limit and notices in both languages.
import { describe, expect, it } from 'vitest'
import type { ZvApp } from '../harness'
import { callsOf, orders, refetched, row, rows, start, waitForToast } from './kit'

async function openMenu(app: ZvApp, id: string) {
  await row(app, id).getByTestId('status-menu-button').click()
  const menu = app.page.getByTestId('status-menu')
  await menu.waitFor()
  return menu
}
const menuCount = (app: ZvApp) => app.page.getByTestId('status-menu').count()

describe('status changes', () => {
  it('opens the inline menu by the space left and closes it on a click outside, a scroll and a resize', async () => {
    const app = await start({ service: orders(10) })
    const ids = await rows(app).evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.id!))

    // Near the top there is room below the badge; near the bottom it opens above.
    for (const [id, where] of [
      [ids[0], 'below'],
      [ids[9], 'above'],
    ] as const) {
      if (where === 'above') await app.page.setViewportSize({ width: 1200, height: 620 })
      await row(app, id).scrollIntoViewIfNeeded()
      const menu = await openMenu(app, id)
      expect(await menu.getAttribute('data-placement')).toBe(where)
      const badge = (await row(app, id).getByTestId('status-menu-button').boundingBox())!
      const box = (await menu.boundingBox())!
      if (where === 'below') expect(box.y).toBeGreaterThanOrEqual(badge.y + badge.height)
      else expect(box.y + box.height).toBeLessThanOrEqual(badge.y)
      expect(await menu.getByTestId('status-menu-choice').allInnerTexts()).toEqual(['Nowe', 'W realizacji', 'Gotowe', 'Wysłane'])
      // A click outside both the badge and the menu closes it, and opens no drawer.
      await app.page.getByRole('heading', { name: 'Orders' }).click()
      await expect.poll(() => menuCount(app)).toBe(0)
    }

    // A scroll anywhere closes it, and so does a change of the window's size.
    await openMenu(app, ids[9])
    await app.page.mouse.move(600, 300)
    await app.page.mouse.wheel(0, -120)
    await expect.poll(() => menuCount(app)).toBe(0)
    await openMenu(app, ids[0])
    await app.page.setViewportSize({ width: 1200, height: 800 })
    await expect.poll(() => menuCount(app)).toBe(0)
    expect(await app.page.getByTestId('drawer').count()).toBe(0)
  })

  it('sends nothing for the same status, changes another, and shows a refusal as the core words it', async () => {
    const app = await start({ service: orders(3) })
    let menu = await openMenu(app, '50001')
    await app.capture('status-menu')
    const from = app.calls.length
    await menu.locator('[data-key="new"]').click()
    await expect.poll(() => menuCount(app)).toBe(0)

    menu = await openMenu(app, '50001')
    await refetched(app, () => menu.locator('[data-key="sent"]').click())
    const sent = callsOf(app, 'set_order_status', from)
    expect(sent.map((c) => c.args)).toEqual([{ orderId: '50001', status: 'sent' }])
    await waitForToast(app, 'Order status updated.', 'success')
    await expect.poll(() => row(app, '50001').getByTestId('status-badge').innerText()).toBe('Wysłane')

    await app.host.service.fault({ path: 'orders/status', fault: 'StatusFalse', errorText: 'Zamówienie jest zablokowane' })
    menu = await openMenu(app, '50002')
    await menu.locator('[data-key="done"]').click()
    await waitForToast(app, 'Zamówienie jest zablokowane', 'error')
    expect(await row(app, '50002').getByTestId('status-badge').innerText()).toBe('Nowe')
  })

  it('changes one order from the drawer: preselected, enabled only by a change, kept open on failure', async () => {
    const app = await start({ service: orders(3, 50001, () => ({ status: 'in_progress' })) })
    await row(app, '50002').getByTestId('order-name').click()
    const drawer = app.page.getByTestId('drawer')
    await drawer.waitFor()
    await drawer.getByTestId('drawer-status').click()
    const select = app.page.getByTestId('status-dialog-select')
    const confirm = app.page.getByTestId('status-dialog-confirm')
    await select.waitFor()
    expect(await select.inputValue()).toBe('in_progress')
    expect(await confirm.isDisabled()).toBe(true)
    await select.selectOption('done')
    expect(await confirm.isDisabled()).toBe(false)
    await select.selectOption('in_progress')
    expect(await confirm.isDisabled()).toBe(true)

    await app.host.service.fault({ path: 'orders/status', fault: 'StatusFalse', errorText: 'Odmowa zmiany statusu' })
    await select.selectOption('done')
    await confirm.click()
    await waitForToast(app, 'Odmowa zmiany statusu', 'error')
    expect(await select.inputValue()).toBe('done')
    await app.capture('order-drawer-status-dialog')

    await refetched(app, () => confirm.click())
    await waitForToast(app, 'Order status updated.', 'success')
    await expect.poll(() => app.page.getByTestId('status-dialog').count()).toBe(0)
    await expect.poll(() => drawer.getByTestId('status-badge').innerText()).toBe('Gotowe')
  })

  it('keeps to 30 orders at a time and words the batch answer in both languages', async () => {
    const app = await start({ service: orders(31, 50001, (i) => ({ status: i === 0 ? 'done' : 'new' })) })
    const bar = app.page.getByTestId('selection-bar')
    for (let page = 1; page <= 4; page++) {
      if (page > 1) await app.page.getByTestId('pager-next').click()
      await expect.poll(() => app.page.getByTestId('pager-info').innerText()).toBe(`31 orders · page ${page} of 4`)
      await expect.poll(() => rows(app).first().getAttribute('data-id')).toBe(String(50001 + (page - 1) * 10))
      await app.page.getByTestId('select-all').check()
    }
    await expect.poll(() => bar.getByTestId('selection-status').innerText()).toBe('Change status (31)')
    await app.capture('selection-bar')
    const from = app.calls.length
    await bar.getByTestId('selection-status').click()
    await waitForToast(app, 'You can change the status of up to 30 orders at a time.', 'error')
    expect(await app.page.getByTestId('batch-status-dialog').count()).toBe(0)
    expect(await bar.getByTestId('selection-status').innerText()).toBe('Change status (31)')
    expect(callsOf(app, 'set_orders_status', from)).toHaveLength(0)

    // 30: the dialog, nothing chosen; the first order already had the status.
    await rows(app).first().getByTestId('row-select').uncheck()
    await bar.getByTestId('selection-status').click()
    const dialog = app.page.getByTestId('batch-status-dialog')
    await dialog.waitFor()
    expect(await app.page.getByRole('heading', { name: 'Change the status of 30 orders' }).count()).toBe(1)
    const confirm = app.page.getByTestId('batch-status-confirm')
    expect(await confirm.isDisabled()).toBe(true)
    await dialog.locator('[data-key="done"]').click()
    await app.capture('selection-bar-status-dialog')
    await refetched(app, () => confirm.click())
    await waitForToast(app, 'Updated the status of 30 orders.', 'success')
    await expect.poll(() => bar.count()).toBe(0)
    expect(callsOf(app, 'set_orders_status', from)[0].args).toMatchObject({ status: 'done' })

    // One order, then a partial failure, in Polish.
    const batch = async (ids: string[], status: string) => {
      for (const id of ids) await row(app, id).getByTestId('row-select').check()
      await bar.getByTestId('selection-status').click()
      await dialog.waitFor()
      await dialog.locator(`[data-key="${status}"]`).click()
      await confirm.click()
    }
    await refetched(app, () => app.page.getByTestId('pager-prev').click())
    await expect.poll(() => rows(app).count()).toBe(10)
    expect(await app.host.invoke('update_settings', { patch: { locale: 'pl' } })).toHaveProperty('ok')
    await app.page.reload()
    await rows(app).first().waitFor()
    const ids = await rows(app).evaluateAll((els) => els.slice(0, 3).map((e) => (e as HTMLElement).dataset.id!))
    await batch([ids[0]], 'sent')
    expect(await app.page.getByRole('heading', { name: 'Zmień status zamówienia' }).count()).toBe(1)
    await waitForToast(app, 'Zmieniono status zamówienia.', 'success')

    await app.host.service.fault({ path: 'orders/status', fault: 'StatusFalse', errorText: 'Odmowa' })
    await batch(ids, 'new')
    await waitForToast(app, 'Zmieniono statusy dla 2 z 3 zamówień — pozostałe zmiany się nie powiodły.', 'error')
  })
})
