// The simultaneous-downloads buttons against the real core: each click is
// stored in settings.json, shown selected, kept across a reload, and the
// download queue runs as many transfers at once as the setting allows.
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { describe, expect, it, onTestFinished } from 'vitest'
import { orders, start, storedZip } from '../orders/kit'
import { patches, storedSettings } from './settingsApp'

const LONG = { timeout: 30_000 }

describe('simultaneous downloads', () => {
  it('buttons 1 to 5 set the limit the queue runs by, stored and shown selected', async () => {
    const folder = mkdtempSync(join(tmpdir(), 'zv-e2e-concurrency-'))
    onTestFinished(() => rmSync(folder, { recursive: true, force: true }))
    const ids = ['91001', '91002', '91003', '91004', '91005', '91006']
    const app = await start({ service: orders(6, 91001), settings: { downloadFolder: folder, autoExtract: false, concurrency: 1 } })
    // Every transfer stays on its way, so the number running is the limit.
    for (const id of ids) {
      await app.host.service.archive(id, 0, storedZip(64 * 1024))
      await app.host.service.fileRule({ orderId: id, fault: 'Stall', stallMs: 120_000 })
    }
    expect(await app.host.invoke('enqueue_downloads', { orderIds: ids, force: false })).toHaveProperty('ok')
    const running = async () => {
      const state = await app.host.invoke('get_queue_state')
      return 'ok' in state ? (state.ok as { active: number }).active : -1
    }
    await expect.poll(running, LONG).toBe(1)

    await app.page.getByRole('link', { name: 'Settings', exact: true }).click()
    const group = app.page.getByRole('group', { name: 'Simultaneous downloads' })
    await group.waitFor()
    const button = (n: number) => group.getByRole('button', { name: String(n), exact: true })
    expect(await group.getByRole('button').allInnerTexts()).toEqual(['1', '2', '3', '4', '5'])
    const pressed = () => group.locator('[aria-pressed="true"]').allInnerTexts()
    expect(await pressed()).toEqual(['1'])

    const from = app.calls.length
    // Raised: the next pass of the scheduler starts more transfers; lowered:
    // the running ones go on, no new one starts.
    for (const [n, active] of [
      [3, 3],
      [5, 5],
      [2, 5],
      [4, 5],
      [4, 5],
    ] as const) {
      await button(n).click()
      await expect.poll(() => storedSettings(app).concurrency, LONG).toBe(n)
      await expect.poll(pressed, LONG).toEqual([String(n)])
      await expect.poll(running, LONG).toBe(active)
    }
    expect(patches(app, from)).toEqual([3, 5, 2, 4, 4].map((n) => ({ concurrency: n })))
    const settings = await app.host.invoke('get_settings')
    expect(settings).toHaveProperty('ok.concurrency', 4)

    // What the page shows comes from the core, also after a reload.
    await app.page.reload()
    await group.waitFor()
    expect(await pressed()).toEqual(['4'])
    for (const id of ids) await app.host.invoke('cancel_download', { orderId: id, cart: null })
  })
})
