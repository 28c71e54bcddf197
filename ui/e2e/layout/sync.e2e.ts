// The main layout's sync indicator against the real core: a real pass, then
// the countdown, the arc and the sync-now cooldown under a controlled clock.
import { describe, expect, it } from 'vitest'
import { launch, type ZvApp } from '../harness'
import pl from '../../src/locales/pl'
import { ARC_CIRCUMFERENCE } from '../../src/lib/syncIndicator'

const fill = (text: string, vars: Record<string, string>) => text.replace(/\{(\w+)\}/g, (_, k: string) => vars[k])

async function openLayout(app: ZvApp) {
  await app.open('/')
  await app.page.locator('[data-testid=app-header]').waitFor()
  const page = app.page
  return {
    status: page.locator('[data-testid=sync-status]'),
    tooltip: page.locator('[data-testid=sync-tooltip]'),
    arc: page.locator('[data-testid=sync-arc]'),
    syncNow: page.locator('[data-testid=sync-now]'),
  }
}

// Share of the circle the arc draws, read from the offset the indicator set
// (the computed value would be mid-transition).
async function arcDrawn(app: ZvApp): Promise<number | null> {
  const arc = app.page.locator('[data-testid=sync-arc]')
  if ((await arc.count()) === 0) return null
  const offset = await arc.evaluate((el: SVGElement) => parseFloat(el.style.strokeDashoffset))
  return Math.round((1 - offset / ARC_CIRCUMFERENCE) * 1000) / 1000 + 0
}

// Index of the next event of the core the test will wait for.
async function eventCount(app: ZvApp): Promise<number> {
  return (await app.host.events()).length
}
async function waitForSyncIdle(app: ZvApp, from: number): Promise<void> {
  await expect
    .poll(async () => (await app.host.events()).slice(from).some((e) => e.event === 'sync-status' && (e.payload as { state: string }).state === 'idle'), {
      timeout: 30_000,
    })
    .toBe(true)
}

describe('sync indicator', () => {
  it('a real pass shows syncing, then the countdown with the last sync', async () => {
    const app = await launch({ session: true })
    const ui = await openLayout(app)
    await waitForSyncIdle(app, 0)
    // The next pass is held by the service until it has been seen running.
    await app.host.service.fault({ path: 'orders/list*', fault: 'Delay', hold: true, times: 1 })
    await ui.syncNow.click()
    await app.waitForCall('sync_now')
    await expect.poll(() => ui.status.getAttribute('data-state')).toBe('syncing')
    expect(await app.page.locator('[data-testid=sync-spinner]').count()).toBe(1)
    expect(await ui.tooltip.locator('p').first().textContent()).toBe(pl.sync.syncing)
    expect(await ui.syncNow.isDisabled()).toBe(true)
    await app.host.service.release()

    await expect.poll(() => ui.status.getAttribute('data-state'), { timeout: 30_000 }).toBe('idle')
    await ui.status.hover()
    await expect.poll(() => ui.tooltip.isVisible()).toBe(true)
    const [next, last] = await ui.tooltip.locator('p').allTextContents()
    expect(next).toMatch(new RegExp(`^${fill(pl.sync.nextSyncIn, { time: '(2:00|1:[0-5]\\d)' })}$`))
    expect(last.startsWith(fill(pl.sync.lastSync, { time: '' }))).toBe(true)
    expect(await arcDrawn(app)).toBeGreaterThan(0.9)
    // Still cooling down after the press, though the pass has ended.
    expect(await ui.syncNow.isDisabled()).toBe(true)
    await app.page.mouse.move(700, 30)
    await app.capture('layout')
  })

  it('countdown, arc and tooltip follow the payload and the clock; sync-now waits 120 s', async () => {
    const app = await launch({ session: true })
    const T = Math.floor(Date.now() / 1000) * 1000
    const S = T / 1000
    await app.page.clock.setFixedTime(T)
    const ui = await openLayout(app)
    await waitForSyncIdle(app, 0)

    // [payload, state shown, first tooltip line, second line, share of the arc]
    const table: [Record<string, unknown>, string, string | null, boolean, number | null][] = [
      [{ state: 'idle', nextSyncAt: S + 150, lastSyncAt: '2024-05-01 10:00:00' }, 'idle', '2:30', true, 1],
      [{ state: 'idle', nextSyncAt: S + 60 }, 'idle', '1:00', false, 0.5],
      [{ state: 'idle', nextSyncAt: S + 9 }, 'idle', '0:09', false, 0.075],
      [{ state: 'idle', nextSyncAt: S - 5 }, 'idle', '0:00', false, 0],
      [{ state: 'idle' }, 'idle', null, false, 0],
      [{ state: 'syncing' }, 'syncing', pl.sync.syncing, false, null],
      [{ state: 'error', nextSyncAt: S + 30 }, 'error', '0:30', false, null],
      [{ state: 'error', error: 'Brak połączenia <b>{count}</b> @', nextSyncAt: S + 30 }, 'error', 'Brak połączenia <b>{count}</b> @', false, null],
    ]
    for (const [payload, state, main, withLast, drawn] of table) {
      await app.host.emit('sync-status', payload)
      const label = JSON.stringify(payload)
      await expect.poll(() => ui.status.getAttribute('data-state'), { message: label }).toBe(state)
      const expectedMain = main && /^\d+:\d\d$/.test(main) ? fill(pl.sync.nextSyncIn, { time: main }) : main
      await expect
        .poll(async () => ((await ui.tooltip.count()) ? await ui.tooltip.locator('p').allTextContents() : []), { message: label })
        .toEqual(expectedMain === null ? [] : withLast ? [expectedMain, expect.stringContaining('2024')] : [expectedMain])
      expect(await arcDrawn(app), label).toBe(drawn)
      expect(await app.page.locator('[data-testid=sync-error-dot]').count(), label).toBe(state === 'error' ? 1 : 0)
      expect((await ui.status.textContent())?.includes(pl.sync.error), label).toBe(state === 'error')
    }
    // The markup in an error text stayed text.
    expect(await ui.tooltip.locator('b').count()).toBe(0)

    // The indicator's clock: a minute later the same payload shows a minute less.
    await app.host.emit('sync-status', { state: 'idle', nextSyncAt: S + 300 })
    await expect.poll(() => ui.tooltip.textContent()).toBe(fill(pl.sync.nextSyncIn, { time: '5:00' }))
    await app.page.clock.setFixedTime(T + 61_000)
    await expect.poll(() => ui.tooltip.textContent()).toBe(fill(pl.sync.nextSyncIn, { time: '3:59' }))

    // Sync now at T: the real pass runs; its own status is let through first.
    await app.page.clock.setFixedTime(T)
    await expect.poll(() => ui.tooltip.textContent()).toBe(fill(pl.sync.nextSyncIn, { time: '5:00' }))
    const from = await eventCount(app)
    await ui.syncNow.click()
    await app.waitForCall('sync_now')
    await waitForSyncIdle(app, from)
    await app.host.emit('sync-status', { state: 'idle', nextSyncAt: S + 300 })
    await expect.poll(() => ui.tooltip.textContent()).toBe(fill(pl.sync.nextSyncIn, { time: '5:00' }))
    expect(await ui.syncNow.isDisabled()).toBe(true)

    // One second short of the cooldown: still disabled, and a click sends nothing.
    await app.page.clock.setFixedTime(T + 119_000)
    await expect.poll(() => ui.tooltip.textContent()).toBe(fill(pl.sync.nextSyncIn, { time: '3:01' }))
    expect(await ui.syncNow.isDisabled()).toBe(true)
    await ui.syncNow.click({ force: true })

    // At 120 s the first clock update enables it again.
    await app.page.clock.setFixedTime(T + 120_000)
    await expect.poll(() => ui.tooltip.textContent()).toBe(fill(pl.sync.nextSyncIn, { time: '3:00' }))
    expect(await ui.syncNow.isEnabled()).toBe(true)
    const before = app.calls.length
    await ui.syncNow.click()
    await app.waitForCall('sync_now', () => true, { from: before })
    expect(app.commands().filter((c) => c === 'sync_now')).toHaveLength(2)
  })
})
