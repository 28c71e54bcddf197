// The download cell against the real core: one order per state on one page,
// and a real download from the table's button with its live percentage.
import { describe, expect, it } from 'vitest'
import { HOUR, now, orders, refetched, row, start, storedZip, tempFolder, waitForToast } from './kit'

const DAY = 24 * HOUR

describe('the download cell', () => {
  it('shows each state of its precedence table with its text and tooltip', async () => {
    const folder = tempFolder('zv-e2e-dl-')
    const t = now()
    const ids = {
      downloading: '81001', queued: '81002', throttled: '81003', failed: '81004', downloaded: '81005',
      extracting: '81006', expired: '81007', preparing: '81008', dash: '81009', button: '81010',
    }
    const service = Object.entries(ids).map(([state, id], i) => ({
      id,
      name: `Stan ${state}`,
      createdUnix: state === 'expired' ? t - 29 * DAY : t - HOUR * (i + 1),
      modifiedUnix: t - HOUR * (i + 1),
      size: state === 'preparing' || state === 'dash' ? 0 : 4096,
      status: state === 'dash' ? 'canceled' : 'new',
      downloadedAt: state === 'downloaded' ? '2026-12-01 09:30:00' : null,
      licenseId: '101',
    }))
    const app = await start({ service, settings: { downloadFolder: folder, concurrency: 1, autoExtract: false } })
    for (const id of Object.values(ids)) await app.host.service.archive(id, 0, storedZip(2048))

    // A refused archive address and a missing file fail at once; then one
    // transfer stalls and, one at a time, the next one waits in the queue.
    await app.host.service.fault({ path: `orders/zip/${ids.throttled}`, fault: 'Throttled', retryAfter: '900', times: -1 })
    await app.host.service.fault({
      path: `orders/zip/${ids.failed}`,
      fault: 'HttpStatus',
      httpStatus: 404,
      body: '{"status":false,"error":"Archiwum zostało usunięte"}',
      times: -1,
    })
    await app.host.invoke('enqueue_downloads', { orderIds: [ids.throttled, ids.failed], force: false })
    await app.host.waitForEvent('download-failed', (p) => p.orderId === ids.throttled)
    await app.host.waitForEvent('download-failed', (p) => p.orderId === ids.failed)
    // The stalling file comes in paced chunks more than a second apart, so
    // the core stores its progress at each (at most once a second) up to the
    // half where it stalls; the page then reads that figure from the list.
    await app.host.service.pace(1024, 1100)
    await app.host.service.fileRule({ orderId: ids.downloading, fault: 'Stall', stallMs: 120000 })
    await app.host.invoke('enqueue_downloads', { orderIds: [ids.downloading], force: false })
    await app.host.waitForEvent('download-started', (p) => p.orderId === ids.downloading)
    await app.host.invoke('enqueue_downloads', { orderIds: [ids.queued], force: false })
    await expect
      .poll(async () => {
        const state = (await app.host.invoke('get_queue_state')) as {
          ok: { items: { orderId: string; bytesDone: number; bytesTotal: number | null }[] }
        }
        const item = state.ok.items.find((i) => i.orderId === ids.downloading)
        return item && item.bytesTotal ? item.bytesDone === Math.floor(item.bytesTotal / 2) : false
      }, { timeout: 30_000 })
      .toBe(true)

    // The core reaches every state but extracting on demand (an extraction
    // ends within moments): that one order's state comes from the scripted
    // double on top of the core's real answer.
    await app.script('list_orders', async (args) => {
      const answer = await app.host.invoke('list_orders', args)
      if ('ok' in answer) {
        for (const o of (answer.ok as { orders: { id: string; downloadState: string }[] }).orders)
          if (o.id === ids.extracting) o.downloadState = 'extracting'
      }
      return answer
    })
    await refetched(app, () => app.page.getByTestId('pager').count().then(() => app.page.reload()))
    await row(app, ids.button).waitFor()

    const cell = (id: string) => row(app, id).getByTestId('download-cell')
    const expected: [string, string, string, string | RegExp | null][] = [
      [ids.downloading, 'downloading', 'Downloading…', null],
      [ids.throttled, 'throttled', 'Limit reached', /^Download limit reached — retrying at \S.*\d/],
      [ids.failed, 'failed', 'Failed', 'Archiwum zostało usunięte'],
      [ids.downloaded, 'finished', 'Downloaded', /^\d{2}\W\d{2}\W\d{4}.*\d{2}:\d{2}$/],
      [ids.queued, 'working', 'Queued', null],
      [ids.extracting, 'working', 'Extracting…', null],
      [ids.expired, 'expired', 'Expired', 'Order files are kept for 28 days after the order is placed.'],
      [ids.preparing, 'preparing', 'Preparing files…', null],
      [ids.dash, 'dash', '—', null],
      [ids.button, 'button', 'Download', 'Download'],
    ]
    for (const [id, kind, text, tooltip] of expected) {
      await expect.poll(() => cell(id).getAttribute('data-kind'), { message: id }).toBe(kind)
      expect((await cell(id).innerText()).trim(), id).toContain(text)
      const title = await cell(id).getAttribute('title')
      if (tooltip === null) expect(title, id).toBeNull()
      else if (typeof tooltip === 'string') expect(title, id).toBe(tooltip)
      else expect(title, id).toMatch(tooltip)
    }
    // The stalled transfer sent half its bytes.
    expect(await row(app, ids.downloading).getByTestId('download-percent').innerText()).toBe('50%')
    // Selection boxes only where files can be fetched.
    for (const id of [ids.expired, ids.preparing, ids.dash])
      expect(await row(app, id).getByTestId('row-select').count(), id).toBe(0)
    // Every spinner here (queued, extracting, preparing) turns in steps: the
    // web view redraws each frame, and a spinner at the display's rate costs
    // a fifth of a core.
    const spins = await app.page.evaluate(() =>
      document
        .getAnimations()
        .filter((a) => a instanceof CSSAnimation && a.animationName === 'spin')
        .map((a) => (a.effect as KeyframeEffect).getKeyframes()[0]?.easing ?? ''),
    )
    expect(spins.length).toBeGreaterThanOrEqual(3)
    for (const easing of spins) expect(easing).toMatch(/^steps\(/)
    await app.host.invoke('cancel_download', { orderId: ids.downloading, cart: null })
  })

  it('follows a real download from the button: queued, live percentage, downloaded', async () => {
    const folder = tempFolder('zv-e2e-live-')
    const app = await start({
      service: orders(6, 82001, (i) => ({ carts: i === 0 ? [1, 2] : [] })),
      settings: { downloadFolder: folder, autoExtract: false, concurrency: 2 },
    })
    // Two carts of about two megabytes at 32 KiB per 150 ms each: ten
    // seconds of progress even on a loaded machine, the percentage over both
    // archives; the pace is lifted once the figures are seen.
    for (const cart of [1, 2]) await app.host.service.archive('82001', cart, storedZip(2 * 1024 * 1024))
    await app.host.service.pace(32 * 1024, 150)
    expect(await app.host.invoke('pause_queue')).toHaveProperty('ok')

    const cell = row(app, '82001').getByTestId('download-cell')
    await refetched(app, () => cell.getByTestId('download-button').click())
    await waitForToast(app, 'Added to the queue: 1', 'success')
    await expect.poll(() => cell.getAttribute('data-kind')).toBe('working')
    expect((await cell.innerText()).trim()).toBe('Queued')

    await app.host.invoke('resume_queue')
    const percent = cell.getByTestId('download-percent')
    await percent.waitFor({ timeout: 30000 })
    // Each next figure the page shows, until three are seen or the transfer ends.
    const seen: number[] = []
    let ended = false
    while (seen.length < 3 && !ended) {
      await expect
        .poll(async () => {
          if ((await cell.getAttribute('data-kind')) !== 'downloading') return (ended = true)
          const figure = /^(\d+)%$/.exec(await percent.innerText().catch(() => ''))
          if (!figure || Number(figure[1]) === seen.at(-1)) return false
          seen.push(Number(figure[1]))
          return true
        }, { timeout: 30_000 })
        .toBe(true)
    }
    // Rising figures, short of the whole while both carts are on their way.
    expect(seen).toHaveLength(3)
    expect([...seen].sort((a, b) => a - b)).toEqual(seen)
    expect(seen[2]).toBeLessThan(100)
    // The bar is as wide as the figure says.
    await app.capture('orders-screen')
    await app.host.service.pace(1 << 20, 0)
    await expect.poll(() => cell.getAttribute('data-kind'), { timeout: 60000 }).toBe('finished')
    expect((await cell.innerText()).trim()).toBe('Downloaded')
  })
})
