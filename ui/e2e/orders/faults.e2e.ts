// The orders screen against the real core where a person met stale or
// misplaced state: rows and the drawer that must follow the queue, answers
// that arrive after another order was opened, a new account that must start
// empty, a page beyond the last, the select-all box and the sync-now tooltip.
import { describe, expect, it } from 'vitest'
import type { ZvApp } from '../harness'
import { callsOf, now, orders, refetched, row, rowIds, start, storedZip, tempFolder } from './kit'

const SLOW = { timeout: 30000 }
const kind = (app: ZvApp, id: string) => row(app, id).getByTestId('download-cell').getAttribute('data-kind')
const drawer = (app: ZvApp) => app.page.getByTestId('drawer')

// Opens the drawer of an order by a click on its name (a cell that reaches the row).
async function openDrawer(app: ZvApp, id: string): Promise<void> {
  await row(app, id).getByTestId('order-name').click()
  await expect.poll(() => drawer(app).getAttribute('data-id'), SLOW).toBe(id)
}

async function closeDrawer(app: ZvApp): Promise<void> {
  await app.page.getByTestId('drawer-close').click()
  await drawer(app).waitFor({ state: 'detached' })
}

// A promise the test resolves when a held answer may go.
function gate(): { wait: Promise<void>; open: () => void } {
  let open = () => {}
  const wait = new Promise<void>((resolve) => (open = resolve))
  return { wait, open }
}

describe('rows and the drawer follow the queue', () => {
  it('a transfer started elsewhere shows in the drawer as in its row; a cancelled one leaves neither', async () => {
    const folder = tempFolder('zv-e2e-faults-')
    const app = await start({ service: orders(3, 83001), settings: { downloadFolder: folder, autoExtract: false } })
    await app.host.service.archive('83001', 0, storedZip(256 * 1024))
    // The transfer stops half-way and stays on its way until it is cancelled.
    await app.host.service.fileRule({ orderId: '83001', fault: 'Stall', stallMs: 120000 })

    // Queued by the core, not by this page: the page learns of it only
    // through the queue and the live figures.
    await app.host.invoke('enqueue_downloads', { orderIds: ['83001'], force: false })
    await app.host.waitForEvent('download-started', (p) => p.orderId === '83001')
    await expect.poll(() => kind(app, '83001'), SLOW).toBe('downloading')

    // The drawer says what the row says: no download button that would queue nothing.
    await openDrawer(app, '83001')
    await expect.poll(() => drawer(app).getByTestId('drawer-download').count(), SLOW).toBe(0)
    expect(await drawer(app).getByTestId('drawer-redownload').count()).toBe(0)
    await app.capture('drawer-downloading')
    await closeDrawer(app)

    // Entering the screen again lists the order as downloading.
    await refetched(app, () => app.page.reload())
    await expect.poll(() => kind(app, '83001'), SLOW).toBe('downloading')

    // Cancelled from the queue panel: the row drops its bar and offers the
    // download again, without leaving the screen.
    await app.page.getByTestId('activity-toggle').click()
    const item = app.page.getByTestId('queue-item').filter({ hasText: 'Odbitki #83001' })
    await item.getByTestId('queue-item-cancel').click()
    await app.page.getByTestId('activity-bar').waitFor({ state: 'detached', ...SLOW })
    await expect.poll(() => kind(app, '83001'), SLOW).toBe('button')
    expect(await row(app, '83001').getByTestId('download-percent').count()).toBe(0)
    await openDrawer(app, '83001')
    await expect.poll(() => drawer(app).getByTestId('drawer-download').count(), SLOW).toBe(1)
  }, 240_000)
})

describe('the drawer acts only on the order it was asked for', () => {
  it('a late download answer opens no question for the order opened since, nor forces it', async () => {
    const app = await start({ service: orders(3, 84001) })
    // The core answers at once; the answer is held so that it arrives late.
    const held = gate()
    await app.script('enqueue_downloads', async (args) => {
      const ids = args.orderIds as string[]
      if (args.force) return app.host.invoke('enqueue_downloads', args)
      await held.wait
      return { ok: { enqueued: [], skippedDownloaded: ids, skippedActive: [] } }
    })

    await openDrawer(app, '84001')
    const from = app.calls.length
    await drawer(app).getByTestId('drawer-download').click()
    await app.waitForCall('enqueue_downloads', () => true, { from })
    await closeDrawer(app)
    await openDrawer(app, '84002')

    // The answer for 84001 lands while 84002 is shown.
    const answered = app.calls.length
    held.open()
    await app.waitForCall('list_orders', () => true, { from: answered })
    expect(await app.page.getByRole('dialog').count()).toBe(0)
    expect(await app.page.getByTestId('redownload-confirm').count()).toBe(0)
    expect(callsOf(app, 'enqueue_downloads', from).map((c) => c.args)).toEqual([{ orderIds: ['84001'], force: false }])
    expect(await drawer(app).getAttribute('data-id')).toBe('84002')
  })

  it('the card button of the next order opened is not busy with the card of the one before', async () => {
    const app = await start({ service: orders(3, 85001) })
    const held = gate()
    await app.script('open_summary_pdf', async () => {
      await held.wait
      return { ok: null }
    })
    await openDrawer(app, '85001')
    const from = app.calls.length
    const card = () => drawer(app).getByTestId('drawer-card')
    await card().click()
    await app.waitForCall('open_summary_pdf', () => true, { from })
    await expect.poll(() => card().isDisabled(), SLOW).toBe(true)
    expect((await card().innerText()).trim()).toBe('Opening…')
    await closeDrawer(app)

    await openDrawer(app, '85002')
    expect(await card().isDisabled()).toBe(false)
    expect((await card().innerText()).trim()).toBe('Open order card')
    // 85001's answer changes nothing for 85002; 85002's own click works.
    held.open()
    const again = app.calls.length
    await card().click()
    const call = await app.waitForCall('open_summary_pdf', () => true, { from: again })
    expect(call.args).toEqual({ orderId: '85002' })
    await expect.poll(() => card().isDisabled(), SLOW).toBe(false)
  })
})

describe('the next person starts empty', () => {
  it.each([['signs out'], ['has the session ended']])('after the last one %s', async (how) => {
    const app = await start({ service: orders(12, 86001) })
    const search = app.page.getByTestId('order-search')
    const status = app.page.getByTestId('order-status-filter')
    const only = app.page.getByTestId('order-only-not-downloaded')

    // The first person narrows the list.
    await expect.poll(() => status.locator('option[value="new"]').count(), SLOW).toBe(1)
    let from = app.calls.length
    await search.fill('Odbitki')
    await app.waitForCall('list_orders', (a) => (a.params as { search: string | null }).search === 'Odbitki', { from })
    from = app.calls.length
    await status.selectOption('new')
    await app.waitForCall('list_orders', (a) => (a.params as { status: string | null }).status === 'new', { from })
    from = app.calls.length
    await only.check()
    await app.waitForCall('list_orders', (a) => (a.params as { onlyNotDownloaded: boolean }).onlyNotDownloaded, { from })

    if (how === 'signs out') {
      await app.page.getByTestId('logout').click()
    } else {
      await app.host.service.revoke({ access: true, refresh: true })
      await app.host.invoke('sync_now')
    }
    await app.page.getByTestId('login-form').waitFor(SLOW)

    // The next person signs in on the form.
    from = app.calls.length
    await app.page.locator('#login').fill('lab@zelvora.test')
    await app.page.locator('#password').fill('lab12345')
    await app.page.getByTestId('login-submit').click()
    const call = await app.waitForCall('list_orders', () => true, { from, timeoutMs: 30000 })
    expect(call.args.params).toMatchObject({ page: 1, status: null, search: null, onlyNotDownloaded: false })
    await expect.poll(() => rowIds(app).then((ids) => ids.length), SLOW).toBe(10)
    expect(await search.inputValue()).toBe('')
    expect(await status.inputValue()).toBe('')
    expect(await only.isChecked()).toBe(false)
  })
})

describe('the page and the header', () => {
  it('a page beyond the last moves onto page 1 without an empty card, and the pill goes', async () => {
    // 20 orders of licence 101, then 5 older ones of 102: page 3 holds the 102 ones.
    const service = [...orders(20, 87001), ...orders(5, 88001, (i) => ({ licenseId: '102', createdUnix: now() - 100 * 3600 - i }))]
    const app = await start({ service })
    const pager = app.page.getByTestId('pager')
    await refetched(app, () => pager.getByRole('button', { name: '3', exact: true }).click())
    await expect.poll(() => app.page.getByTestId('pager-info').innerText(), SLOW).toBe('25 orders · page 3 of 3')

    // A new order while page 3 is shown brings the pill.
    const t = now()
    await app.host.service.orders([{ id: '89001', name: 'Nowe 89001', createdUnix: t, modifiedUnix: t, size: 4096, licenseId: '101' }])
    await refetched(app, () => app.host.invoke('sync_now'))
    const pill = app.page.getByTestId('new-orders-pill')
    await pill.waitFor(SLOW)

    // Only licence 102 from now on: page 3 is beyond the last, which is page 1.
    expect(await app.host.invoke('update_settings', { patch: { selectedLicenses: ['102'] } })).toHaveProperty('ok')
    await app.page.evaluate(() => {
      const seen: string[] = []
      ;(window as unknown as { zvSeen: string[] }).zvSeen = seen
      new MutationObserver(() => {
        for (const id of ['orders-empty', 'orders-loading'])
          if (document.querySelector(`[data-testid="${id}"]`)) seen.push(id)
      }).observe(document.body, { childList: true, subtree: true })
    })
    const from = app.calls.length
    await pager.getByRole('button', { name: '3', exact: true }).click()
    await expect.poll(() => rowIds(app), SLOW).toEqual(['88001', '88002', '88003', '88004', '88005'])
    expect(callsOf(app, 'list_orders', from).map((c) => (c.args.params as { page: number }).page)).toEqual([3, 1])
    expect(await app.page.evaluate(() => (window as unknown as { zvSeen: string[] }).zvSeen)).toEqual([])
    await expect.poll(() => pill.count(), SLOW).toBe(0)
  })

  it('the select-all box stays unchecked on a page without selectable orders', async () => {
    const app = await start({ service: orders(3, 90001, () => ({ size: 0 })) })
    const all = app.page.getByTestId('select-all')
    await all.click()
    expect(await all.isChecked()).toBe(false)
    await all.click()
    expect(await all.isChecked()).toBe(false)
    expect(await app.page.getByTestId('selection-bar').count()).toBe(0)
  })

  it('the sync-now tooltip is drawn by the page and goes with the session', async () => {
    const app = await start({ service: orders(3, 91001) })
    const button = app.page.getByTestId('sync-now')
    const tip = app.page.getByRole('tooltip').filter({ hasText: /^\s*Sync now\s*$/ })
    await button.hover()
    await expect.poll(() => tip.isVisible(), SLOW).toBe(true)
    await app.capture('sync-now-tooltip')
    // A native tooltip belongs to the web view, which leaves it floating
    // when the button under the pointer goes away with the session.
    expect(await button.getAttribute('title')).toBeNull()
    expect(await button.getAttribute('aria-label')).toBe('Sync now')

    // The session ends by the pointer's own click.
    await app.host.service.revoke({ access: true, refresh: true })
    await button.click()
    await app.page.getByTestId('login-form').waitFor(SLOW)
    expect(await app.page.getByText('Sync now').count()).toBe(0)
    expect(await app.page.getByRole('tooltip').count()).toBe(0)
  })
})
