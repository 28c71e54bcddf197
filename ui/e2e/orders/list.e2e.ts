// The order list against the real core: pages, search, filters, the selection
// across pages and filters, the licence column, new orders and a page beyond
// the last one.
import { describe, expect, it } from 'vitest'
import { callsOf, now, orders, refetched, row, rowIds, rows, start, waitForToast } from './kit'

const pagerLabels = (app: Awaited<ReturnType<typeof start>>) =>
  app.page.locator('[data-testid="pager-page"], [data-testid="pager-gap"]').allInnerTexts()

describe('the order list', () => {
  it('pages, searches and filters through the real core', async () => {
    // 70 new and 10 done orders: 8 pages in all, 7 of new ones.
    const app = await start({ service: orders(80, 50001, (i) => ({ status: i >= 70 ? 'done' : 'new' })) })
    const pager = app.page.getByTestId('pager')
    let shown = 1
    for (const [page, labels] of [
      [1, ['1', '2', '…', '8']],
      [4, ['1', '…', '3', '4', '5', '…', '8']],
      [6, ['1', '…', '5', '6', '7', '8']],
      [8, ['1', '…', '7', '8']],
    ] as const) {
      for (; shown < page; shown++) await refetched(app, () => pager.getByTestId('pager-next').click())
      await expect.poll(() => pagerLabels(app)).toEqual(labels)
      await expect.poll(() => app.page.getByTestId('pager-info').innerText()).toBe(`80 orders · page ${page} of 8`)
    }
    expect(await app.page.getByTestId('pager-next').isDisabled()).toBe(true)

    // The status filter: back to page 1, 7 pages of new orders.
    let from = app.calls.length
    await app.page.getByTestId('order-status-filter').selectOption('new')
    let call = await app.waitForCall('list_orders', () => true, { from })
    expect(call.args.params).toMatchObject({ page: 1, status: 'new', search: null, onlyNotDownloaded: false })
    await expect.poll(() => pagerLabels(app)).toEqual(['1', '2', '3', '4', '5', '6', '7'])

    // Typing sends a request only when it pauses, trimmed. A busy machine
    // may pause between keys too, so each request carries the text typed up
    // to a pause (the leading spaces alone are no search), never one a key,
    // and the last one the whole text.
    const typed = '  #50007  '
    const typedSoFar = new Set(Array.from({ length: typed.length + 1 }, (_, n) => typed.slice(0, n).trim() || null))
    const searchOf = (args: Record<string, unknown>) => (args.params as { search: string | null }).search
    from = app.calls.length
    await app.page.getByTestId('order-search').pressSequentially(typed, { delay: 40 })
    call = await app.waitForCall('list_orders', (a) => searchOf(a) === '#50007', { from })
    expect(call.args.params).toMatchObject({ page: 1, status: 'new', search: '#50007' })
    await expect.poll(() => rowIds(app)).toEqual(['50007'])
    const sent = callsOf(app, 'list_orders', from).map((c) => searchOf(c.args))
    expect(sent.filter((s) => !typedSoFar.has(s))).toEqual([])
    expect(sent.length).toBeLessThan(typed.length)
    // One page: no pager at all.
    expect(await app.page.getByTestId('pager').count()).toBe(0)

    // Only white space is no search (a late request of the typing above
    // still carries the text).
    from = app.calls.length
    await app.page.getByTestId('order-search').fill('   ')
    call = await app.waitForCall('list_orders', (a) => searchOf(a) === null, { from })
    expect(callsOf(app, 'list_orders', from).filter((c) => searchOf(c.args) === null)).toHaveLength(1)

    // Only orders not yet downloaded.
    from = app.calls.length
    await app.page.getByTestId('order-only-not-downloaded').check()
    call = await app.waitForCall('list_orders', (a) => (a.params as { onlyNotDownloaded?: boolean }).onlyNotDownloaded === true, { from })
    expect(call.args.params).toMatchObject({ onlyNotDownloaded: true, status: 'new', page: 1 })
  })

  it('selects this page\'s selectable orders and keeps the selection across pages and filters', async () => {
    // Page 1 holds two orders whose files are not ready (no selection box).
    const app = await start({ service: orders(15, 50001, (i) => ({ size: i === 1 || i === 3 ? 0 : 2048 })) })
    const boxes = app.page.getByTestId('row-select')
    await expect.poll(() => boxes.count()).toBe(8)
    await app.page.getByTestId('select-all').check()
    const bar = app.page.getByTestId('selection-bar')
    await expect.poll(() => bar.getByTestId('selection-download').innerText()).toBe('Download selected (8)')

    // Page 2: the select-all box starts unchecked and adds that page's five.
    await refetched(app, () => app.page.getByTestId('pager-next').click())
    await expect.poll(() => rowIds(app)).toContain('50015')
    expect(await app.page.getByTestId('select-all').isChecked()).toBe(false)
    await app.page.getByTestId('select-all').check()
    await expect.poll(() => bar.getByTestId('selection-download').innerText()).toBe('Download selected (13)')
    // Unchecking it removes exactly those five.
    await app.page.getByTestId('select-all').uncheck()
    await expect.poll(() => bar.getByTestId('selection-download').innerText()).toBe('Download selected (8)')

    // Back on page 1 the boxes are still checked; a filter keeps them too.
    await refetched(app, () => app.page.getByTestId('pager-prev').click())
    await expect.poll(() => app.page.getByTestId('select-all').isChecked()).toBe(true)
    await refetched(app, () => app.page.getByTestId('order-status-filter').selectOption('done'))
    await expect.poll(() => rows(app).count()).toBe(0)
    expect(await bar.getByTestId('selection-download').innerText()).toBe('Download selected (8)')
    await app.page.getByTestId('selection-clear').click()
    await expect.poll(() => bar.count()).toBe(0)
  })

  it('shows the licence column only when more than one licence is in play', async () => {
    const service = [
      ...orders(3, 50001),
      ...orders(2, 60001, () => ({ licenseId: '102', licenseName: 'Fotolab Północ — oddział z bardzo długą nazwą' })),
    ]
    // The user holds two licences and none is selected: shown, names cut.
    let app = await start({ service })
    await expect.poll(() => app.page.getByTestId('licence-column').count()).toBe(1)
    const cell = row(app, '60001').locator('td').nth(6).locator('span')
    expect(await cell.getAttribute('title')).toBe('Fotolab Północ — oddział z bardzo długą nazwą')
    expect(await row(app, '60001').locator('td').nth(6).innerText()).not.toBe('')
    await app.close()

    // One licence selected: hidden.
    app = await start({ service, settings: { selectedLicenses: ['101'] } })
    await expect.poll(() => rowIds(app)).toEqual(['50001', '50002', '50003'])
    expect(await app.page.getByTestId('licence-column').count()).toBe(0)
  })

  it('tells of new orders: a toast on page 1, the pill too on page 2', async () => {
    const app = await start({ service: orders(15) })
    const sync = async (ids: string[]) => {
      const t = now()
      await app.host.service.orders(ids.map((id) => ({ id, name: `Nowe ${id}`, createdUnix: t, modifiedUnix: t, size: 4096, licenseId: '101' })))
      await refetched(app, () => app.host.invoke('sync_now'))
    }
    await sync(['70001', '70002'])
    await waitForToast(app, 'New orders: 2', 'info')
    await expect.poll(() => rowIds(app).then((ids) => ids.slice(0, 2))).toEqual(['70002', '70001'])
    expect(await app.page.getByTestId('new-orders-pill').count()).toBe(0)

    await refetched(app, () => app.page.getByTestId('pager-next').click())
    await sync(['70003'])
    await waitForToast(app, 'New orders: 1', 'info')
    const pill = app.page.getByTestId('new-orders-pill')
    await pill.waitFor()
    await refetched(app, () => pill.click())
    await expect.poll(() => pill.count()).toBe(0)
    await expect.poll(() => rowIds(app).then((ids) => ids[0])).toBe('70003')
  })

  it('moves a page beyond the last one onto the last page', async () => {
    // 25 orders of licence 101 and 15 of 102: page 4 of 4.
    const service = [...orders(25, 50001), ...orders(15, 60001, (i) => ({ licenseId: '102', createdUnix: now() - 100 * 3600 - i }))]
    const app = await start({ service })
    await refetched(app, () => app.page.getByTestId('pager').getByRole('button', { name: '4', exact: true }).click())
    await expect.poll(() => app.page.getByTestId('pager-info').innerText()).toBe('40 orders · page 4 of 4')

    // Only licence 102 from now on (as the settings screen stores it); the
    // next fetch of page 4 finds none and lands on page 2 with its orders.
    expect(await app.host.invoke('update_settings', { patch: { selectedLicenses: ['102'] } })).toHaveProperty('ok')
    const from = app.calls.length
    await app.page.getByTestId('pager').getByRole('button', { name: '4', exact: true }).click()
    await expect.poll(() => app.page.getByTestId('pager-info').innerText()).toBe('15 orders · page 2 of 2')
    expect(callsOf(app, 'list_orders', from).map((c) => (c.args.params as { page: number }).page)).toEqual([4, 2])
    await expect.poll(() => rowIds(app)).toEqual(['60011', '60012', '60013', '60014', '60015'])
    expect(await app.page.getByTestId('orders-empty').count()).toBe(0)
  })
})
