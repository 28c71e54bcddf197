// What the orders screen's browser tests share: orders on the stand-in
// service, a signed-in page on the orders screen, rows, toasts and archives.
import { execFileSync } from 'node:child_process'
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { randomBytes } from 'node:crypto'
import { expect } from 'vitest'
import type { Locator } from 'playwright-core'
import { launch, scratchFolder, type LaunchOptions, type ServiceOrder, type ZvApp } from '../harness'

export const HOUR = 3600
export const now = () => Math.floor(Date.now() / 1000)

// `count` orders of licence 101, newest first by one hour each, ids from `first`.
export function orders(count: number, first = 50001, extra: (i: number) => Partial<ServiceOrder> = () => ({})) {
  const t = now()
  return Array.from({ length: count }, (_, i): ServiceOrder => ({
    id: String(first + i),
    name: `Odbitki #${first + i}`,
    createdUnix: t - HOUR * (i + 1),
    modifiedUnix: t - HOUR * (i + 1),
    size: 1048576 + i,
    totalPhotos: 10 + i,
    status: 'new',
    licenseId: '101',
    ...extra(i),
  }))
}

export interface Start extends LaunchOptions {
  service: ServiceOrder[]
  settings?: Record<string, unknown>
}

// The user signs in once the stand-in service holds exactly `service`, so the
// first full sync stores them; the page opens on the orders screen.
export async function start(options: Start): Promise<ZvApp> {
  const { service, settings, ...rest } = options
  const app = await launch({ ...rest, orders: 0, settings: { locale: 'en', ...settings } })
  await app.host.service.orders(service, true)
  const login = await app.host.invoke('login', { login: 'demo', password: 'demo1234' })
  expect(login).toHaveProperty('ok')
  await app.host.waitForEvent('sync-status', (p) => p?.state === 'idle' && !!p.lastSyncAt)
  await app.open('/')
  if (service.some((o) => !o.deletedUnix)) await rows(app).first().waitFor()
  return app
}

export const rows = (app: ZvApp) => app.page.getByTestId('order-row')
export const row = (app: ZvApp, id: string) => app.page.locator(`[data-testid="order-row"][data-id="${id}"]`)
export const rowIds = async (app: ZvApp) =>
  rows(app).evaluateAll((els) => els.map((e) => (e as HTMLElement).dataset.id ?? ''))

// The texts of the toasts on screen, oldest first.
export const toastTexts = (app: ZvApp) => app.page.getByTestId('toast-message').allInnerTexts()
export async function waitForToast(app: ZvApp, text: string | RegExp, kind?: 'success' | 'error' | 'info'): Promise<Locator> {
  const toast = app.page.locator(kind ? `[data-testid="toast"][data-kind="${kind}"]` : '[data-testid="toast"]').filter({ hasText: text })
  await toast.first().waitFor()
  return toast.first()
}

// The calls of `cmd` the page sent from index `from` on.
export const callsOf = (app: ZvApp, cmd: string, from = 0) => app.calls.slice(from).filter((c) => c.cmd === cmd)

// A stored ZIP (made by the real zip tool) holding `bytes` random bytes, so
// its size and transfer time are known.
export function storedZip(bytes: number): Uint8Array {
  const dir = mkdtempSync(join(tmpdir(), 'zv-e2e-zip-'))
  try {
    writeFileSync(join(dir, 'photo.jpg'), randomBytes(bytes))
    execFileSync('zip', ['-q', '-0', 'order.zip', 'photo.jpg'], { cwd: dir })
    return new Uint8Array(readFileSync(join(dir, 'order.zip')))
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

// Removed when the test (or, made outside one, the file) is done.
export const tempFolder = (prefix: string): string => scratchFolder(prefix)

// Runs `step` and waits until the orders page has been fetched again after it.
export async function refetched(app: ZvApp, step: () => Promise<unknown>): Promise<void> {
  const from = app.calls.length
  await step()
  await app.waitForCall('list_orders', () => true, { from })
}
