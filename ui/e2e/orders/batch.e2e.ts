// The batch status dialog against the real core and the stand-in service,
// when the service refuses some or all of the changes.
import { describe, expect, it } from 'vitest'
import type { ZvApp } from '../harness'
import { orders, row, rows, start, toastTexts, waitForToast } from './kit'

const LONG = { timeout: 30_000 }
const badge = (app: ZvApp, id: string) => row(app, id).getByTestId('status-badge').innerText()
const statusRequests = async (app: ZvApp) =>
  (await app.host.service.requests()).filter((r) => r.method === 'POST' && r.path === 'orders/status').length

describe('batch status changes the service refuses', () => {
  // Three requests and two syncs: a loaded small machine needs longer than the default.
  it('words a partial and a total refusal, counts orders that already had the status, and keeps only what the service took', { timeout: 120_000 }, async () => {
    const app = await start({ service: orders(4, 88001) })
    const bar = app.page.getByTestId('selection-bar')
    const dialog = app.page.getByTestId('batch-status-dialog')
    const confirm = app.page.getByTestId('batch-status-confirm')
    const change = async (ids: string[], status: string) => {
      for (const id of ids) await row(app, id).getByTestId('row-select').check()
      await expect.poll(() => bar.getByTestId('selection-status').innerText()).toBe(`Change status (${ids.length})`)
      await bar.getByTestId('selection-status').click()
      await dialog.waitFor()
      await dialog.locator(`[data-key="${status}"]`).click()
      await confirm.click()
    }

    // The service refuses the first of three: two changed, one kept.
    await app.host.service.fault({ path: 'orders/status', fault: 'StatusFalse', errorText: 'Zamówienie jest zablokowane', times: 1 })
    let sent = await statusRequests(app)
    await change(['88001', '88002', '88003'], 'done')
    await waitForToast(app, 'Updated 2 of 3 orders — the remaining changes failed.', 'error')
    await expect.poll(() => dialog.count(), LONG).toBe(0)
    expect(await bar.count()).toBe(0)
    expect(await statusRequests(app)).toBe(sent + 3)
    // The next sync brings the service's statuses: the refused order kept its own.
    await expect.poll(() => Promise.all(['88001', '88002', '88003', '88004'].map((id) => badge(app, id))), LONG).toEqual([
      'Nowe', 'Gotowe', 'Gotowe', 'Nowe',
    ])

    // Everything refused; the order that already had the status counts as
    // done and is not sent, so one of three is reported.
    await app.host.service.fault({ path: 'orders/status', fault: 'StatusFalse', errorText: 'Odmowa', times: -1 })
    sent = await statusRequests(app)
    await change(['88001', '88002', '88004'], 'done')
    await waitForToast(app, 'Updated 1 of 3 orders — the remaining changes failed.', 'error')
    await expect.poll(() => dialog.count(), LONG).toBe(0)
    expect(await statusRequests(app)).toBe(sent + 2)

    // Nothing done at all.
    sent = await statusRequests(app)
    await change(['88001', '88004'], 'sent')
    await waitForToast(app, "Couldn't update the order statuses.", 'error')
    await expect.poll(() => dialog.count(), LONG).toBe(0)
    expect(await bar.count()).toBe(0)
    expect(await statusRequests(app)).toBe(sent + 2)
    await app.host.service.clearFaults()
    await app.page.reload()
    await rows(app).first().waitFor()
    // (The badges show the service's names once the status choices have arrived.)
    await expect.poll(() => Promise.all(['88001', '88002', '88003', '88004'].map((id) => badge(app, id))), LONG).toEqual([
      'Nowe', 'Gotowe', 'Gotowe', 'Nowe',
    ])
  })

  it('keeps the dialog, its choice and the selection when the whole request fails; a failed refresh comes after the result', async () => {
    const app = await start({ service: orders(3, 88101) })
    const bar = app.page.getByTestId('selection-bar')
    const dialog = app.page.getByTestId('batch-status-dialog')
    const confirm = app.page.getByTestId('batch-status-confirm')
    // The core refuses a whole request only for more than 30 orders (which
    // the page never sends) or a lost session (which leaves the screen):
    // that answer comes from the double.
    const refusal = 'Jednorazowo można zmienić status maksymalnie 30 zamówień.'
    await app.script('set_orders_status', { err: { code: 'api', message: refusal } })
    for (const id of ['88101', '88102']) await row(app, id).getByTestId('row-select').check()
    await bar.getByTestId('selection-status').click()
    await dialog.locator('[data-key="in_progress"]').click()
    await confirm.click()
    await waitForToast(app, refusal, 'error')
    await expect.poll(() => confirm.isDisabled(), LONG).toBe(false)
    expect(await dialog.count()).toBe(1)
    expect(await dialog.locator('[data-key="in_progress"]').getAttribute('aria-pressed')).toBe('true')
    expect(await bar.getByTestId('selection-status').innerText()).toBe('Change status (2)')

    // The same choice again reaches the core; the refresh after it fails:
    // the result is reported first, then the refresh's error; the selection
    // is gone and the dialog stays.
    app.unscript('set_orders_status')
    const broken = 'Błąd bazy danych: disk I/O error'
    await app.script('list_orders', { err: { code: 'db', message: broken } })
    await confirm.click()
    await waitForToast(app, broken, 'error')
    const texts = await toastTexts(app)
    expect(texts.slice(texts.indexOf('Updated the status of 2 orders.'))).toEqual(['Updated the status of 2 orders.', broken])
    await expect.poll(() => bar.count(), LONG).toBe(0)
    expect(await dialog.count()).toBe(1)
    app.unscript('list_orders')
    await app.page.getByTestId('batch-status-cancel').click()
    await expect.poll(() => dialog.count(), LONG).toBe(0)
    // The change itself went through: the core's next sync has it, and so
    // has the page once it reads the list again.
    const stored = async () => {
      const answer = await app.host.invoke('list_orders', {
        params: { page: 1, pageSize: 10, status: null, licenseId: null, search: null, onlyNotDownloaded: false },
      })
      const list = 'ok' in answer ? (answer.ok as { orders: { id: string; status: string }[] }).orders : []
      return ['88101', '88102', '88103'].map((id) => list.find((o) => o.id === id)?.status)
    }
    await expect.poll(stored, LONG).toEqual(['in_progress', 'in_progress', 'new'])
    await app.page.reload()
    await rows(app).first().waitFor()
    await expect.poll(() => Promise.all(['88101', '88102', '88103'].map((id) => badge(app, id))), LONG).toEqual([
      'W realizacji', 'W realizacji', 'Nowe',
    ])
  })
})
