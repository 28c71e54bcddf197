// The activity bar and the queue panel against the real core: real transfers
// from the stand-in service into a real download folder.
import { execFileSync } from 'node:child_process'
import { randomBytes } from 'node:crypto'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { afterAll, describe, expect, it } from 'vitest'
import { launch, type ZvApp } from '../harness'
import pl from '../../src/locales/pl'

const fill = (text: string, vars: Record<string, string | number>) => text.replace(/\{(\w+)\}/g, (_, k: string) => String(vars[k]))

const scratch = mkdtempSync(join(tmpdir(), 'zv-activity-'))
afterAll(() => rmSync(scratch, { recursive: true, force: true }))

// A stored ZIP of incompressible bytes, made by the zip tool.
function zipOf(name: string, bytes: number): Uint8Array {
  const dir = mkdtempSync(join(scratch, 'zip-'))
  writeFileSync(join(dir, 'zdjecie.jpg'), randomBytes(bytes))
  execFileSync('zip', ['-0', '-q', join(dir, `${name}.zip`), 'zdjecie.jpg'], { cwd: dir })
  return readFileSync(join(dir, `${name}.zip`))
}

// Sample orders of the stand-in service with two carts each.
const TWO_CARTS = '24006'
const FAILING = '24012'

async function openSignedIn(): Promise<ZvApp> {
  const folder = mkdtempSync(join(scratch, 'folder-'))
  const app = await launch({ session: true, settings: { downloadFolder: folder, autoExtract: false } })
  await app.open('/')
  await app.page.locator('[data-testid=app-header]').waitFor()
  // The orders are in the core's store once the first pass has ended.
  await app.host.waitForEvent('sync-status', (p) => p.state === 'idle')
  return app
}

function items(app: ZvApp) {
  return app.page.locator('[data-testid=queue-item]')
}
function item(app: ZvApp, orderId: string, cart: number) {
  return app.page.locator(`[data-testid=queue-item][data-order="${orderId}"][data-cart="${cart}"]`)
}

describe('activity bar and queue panel', () => {
  it('a real download: queued while paused, then downloading, then gone; cancel sends its cart', async () => {
    const app = await openSignedIn()
    const bar = app.page.locator('[data-testid=activity-bar]')
    const summary = app.page.locator('[data-testid=activity-summary]')
    expect(await bar.count()).toBe(0)

    await app.host.service.archive(TWO_CARTS, 1, zipOf('a', 3 << 20))
    await app.host.service.archive(TWO_CARTS, 2, zipOf('b', 3 << 20))
    // About 100 KB/s: a 3 MB file takes half a minute, so it is still
    // running while a loaded machine checks its row; the end lifts the pace.
    await app.host.service.pace(4 * 1024, 40)
    expect(await app.host.invoke('pause_queue')).toEqual({ ok: null })
    expect('ok' in (await app.host.invoke('enqueue_downloads', { orderIds: [TWO_CARTS], force: false }))).toBe(true)

    // Paused by the user: the bar says so with the pause icon; the panel offers resume.
    await bar.waitFor()
    await expect.poll(() => summary.textContent()).toBe(pl.queue.paused)
    expect(await app.page.locator('[data-testid=activity-paused]').count()).toBe(1)
    await app.page.locator('[data-testid=activity-toggle]').click()
    const panel = app.page.locator('[data-testid=queue-panel]')
    await panel.waitFor()
    expect(await app.page.locator('[data-testid=queue-pause-toggle]').textContent()).toContain(pl.queue.resume)
    await expect.poll(() => items(app).count()).toBe(2)
    for (const cart of [1, 2]) {
      const row = item(app, TWO_CARTS, cart)
      expect(await row.getAttribute('data-status')).toBe('queued')
      expect(await row.locator('[data-testid=queue-item-status]').textContent()).toContain(pl.orders.downloadState.queued)
      expect(await row.textContent()).toContain(`#${cart}`)
      expect(await row.locator('[data-testid=queue-item-cancel]').count()).toBe(1)
      expect(await row.locator('[data-testid=queue-item-retry]').count()).toBe(0)
    }

    // Resumed from the panel: a transfer runs with its figures and percentage.
    const resumeAt = app.calls.length
    await app.page.locator('[data-testid=queue-pause-toggle]').click()
    await app.waitForCall('resume_queue', () => true, { from: resumeAt })
    const first = item(app, TWO_CARTS, 1)
    await expect.poll(() => first.getAttribute('data-status'), { timeout: 30_000 }).toBe('downloading')
    await first.locator('[data-testid=queue-item-percent]').waitFor({ timeout: 30_000 })
    // The percentage comes with the queue's own figures; the speed with the
    // first progress event, which may arrive a moment later.
    await expect
      .poll(() => first.locator('[data-testid=queue-item-status]').textContent(), { timeout: 30_000 })
      .toMatch(/^[\d,]+ [KM]B \/ 3 MB · [\d,]+ [KM]B\/s$/)
    expect(await app.page.locator('[data-testid=activity-spinner]').count()).toBe(1)
    await expect.poll(() => summary.textContent()).toMatch(/^Pobieranie \d z 2/)
    await app.capture('queue-panel')

    // Cancel the second cart: only that file, named by its cart.
    const cancelAt = app.calls.length
    await item(app, TWO_CARTS, 2).locator('[data-testid=queue-item-cancel]').click()
    const cancel = await app.waitForCall('cancel_download', () => true, { from: cancelAt })
    expect(cancel.args).toEqual({ orderId: TWO_CARTS, cart: 2 })
    await expect.poll(() => item(app, TWO_CARTS, 2).count(), { timeout: 30_000 }).toBe(0)

    // At full pace the first completes and leaves the queue, and the bar goes.
    await app.host.service.pace(1 << 20, 0)
    await expect.poll(() => bar.count(), { timeout: 60_000 }).toBe(0)
    await app.host.waitForEvent('download-completed', (p) => p.orderId === TWO_CARTS && p.cart === 1)
  })

  it('a failed file offers retry, which sends its order and cart', async () => {
    const app = await openSignedIn()
    await app.host.service.archive(FAILING, 1, zipOf('c', 4096))
    await app.host.service.fileRule({ orderId: FAILING, cart: 1, fault: 'Status404', times: -1 })
    await app.host.invoke('enqueue_downloads', { orderIds: [FAILING], force: false })
    await app.page.locator('[data-testid=activity-toggle]').click()
    const row = item(app, FAILING, 1)
    const retry = row.locator('[data-testid=queue-item-retry]')
    await retry.waitFor({ timeout: 60_000 })
    // A 404 from the file server is an ordinary failure: the file waits for
    // its next try (a terminal failure is for a 403/404 of the archive address).
    expect(await row.getAttribute('data-status')).toBe('failed_retryable')
    const status = row.locator('[data-testid=queue-item-status]')
    expect(await status.getAttribute('title')).toBe('Serwer plików zwrócił błąd 404 przy pobieraniu.')
    expect(await status.textContent()).toContain(fill(pl.queue.willRetry, { time: '' }).trim())

    const retryAt = app.calls.length
    await retry.click()
    const sent = await app.waitForCall('retry_file', () => true, { from: retryAt })
    expect(sent.args).toEqual({ orderId: FAILING, cart: 1 })
  })
})
