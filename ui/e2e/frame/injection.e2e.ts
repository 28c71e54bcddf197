// Texts from the service, the core and the system are shown as text: markup,
// catalogue marks and at signs in them stay literal, create no element and run
// nothing (an inline handler would also be a policy violation, which fails the
// test through the harness).
import { describe, expect, it } from 'vitest'
import { launch, type ZvApp } from '../harness'
import { orders, rows, start } from '../orders/kit'

const HOSTILE = `<img src=x onerror="document.title='pwned'"> {count} @:nav.orders {'@'} 100% | lab@example.com`

async function expectInert(app: ZvApp) {
  expect(await app.page.evaluate(() => document.querySelectorAll('img[src="x"], script:not([src])').length)).toBe(0)
  expect(await app.page.title()).toBe('Zelvora GUI')
}

describe('hostile texts render literally', () => {
  it('in the login error box (the service\'s error text)', async () => {
    const app = await launch()
    await app.host.service.fault({ path: 'auth/login', fault: 'StatusFalse', httpStatus: 400, errorText: HOSTILE })
    await app.open('/login')
    await app.page.locator('#login').fill('lab@zelvora.test')
    await app.page.locator('#password').fill('lab12345')
    await app.page.getByTestId('login-submit').click()
    await app.page.getByTestId('login-error').waitFor()
    expect(await app.page.getByTestId('login-error').textContent()).toContain(HOSTILE)
    await expectInert(app)
  })

  it('in toasts and the queue panel (event payloads)', async () => {
    const app = await launch({ session: true })
    await app.open('/')
    await app.page.getByTestId('app-header').waitFor()
    await app.waitForCall('plugin:event|listen', (a) => a.event === 'print-failed')
    await app.host.emit('print-completed', { orderId: '1', orderName: HOSTILE })
    await app.host.emit('print-failed', { orderId: '1', orderName: HOSTILE, message: HOSTILE })
    const toasts = app.page.getByTestId('toast-message')
    await toasts.nth(1).waitFor()
    expect(await toasts.allTextContents()).toEqual([
      `Karta ${HOSTILE} wysłana na drukarkę.`,
      `Nie udało się wydrukować karty ${HOSTILE}: ${HOSTILE}`,
    ])
    await app.host.emit('queue-updated', {
      items: [{ orderId: '1', orderName: HOSTILE, cart: 2, status: 'failed_terminal', bytesDone: 0, bytesTotal: null, error: HOSTILE }],
      active: 0,
      paused: false,
    })
    await app.page.getByTestId('activity-toggle').click()
    const item = app.page.getByTestId('queue-item')
    await item.waitFor()
    expect(await item.textContent()).toContain(HOSTILE)
    expect(await app.page.getByTestId('queue-item-status').textContent()).toBe(HOSTILE)
    await expectInert(app)
  })

  it('in the orders table, the order drawer and the settings screen (order names, status labels, licence names)', async () => {
    const app = await start({
      service: orders(2, 61001, (i) => ({ name: HOSTILE, status: HOSTILE, licenseId: i ? '102' : '101', licenseName: HOSTILE })),
    })
    expect(await app.page.getByTestId('order-name').allTextContents()).toEqual([HOSTILE, HOSTILE])
    // A status the service did not list is labelled with its own key.
    expect(await app.page.getByTestId('status-badge').allTextContents()).toEqual([HOSTILE, HOSTILE])
    await app.page.getByTestId('licence-column').waitFor()
    expect((await rows(app).first().locator('td').nth(6).textContent())?.trim()).toBe(HOSTILE)
    await rows(app).first().locator('td').nth(2).click()
    await app.page.getByTestId('drawer-name').waitFor()
    expect(await app.page.getByTestId('drawer-name').textContent()).toBe(HOSTILE)
    await expectInert(app)

    await app.script('get_licenses', { ok: [{ id: '101', name: HOSTILE }, { id: '102', name: `${HOSTILE} 2` }] })
    await app.open('/settings')
    await app.page.getByTestId('licences-card').waitFor()
    expect(await app.page.getByTestId('licences-card').textContent()).toContain(`${HOSTILE} 2`)
    await expectInert(app)
  })
})
