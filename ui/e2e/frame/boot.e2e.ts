// The page's start against the real core: what it sends first, where it
// lands, and that it comes up even when the settings or a subscription fail.
import { describe, expect, it } from 'vitest'
import { launch, type ZvApp } from '../harness'

// Every event the page follows, in the order it subscribes.
const EVENTS = [
  'auth-expired',
  'sync-status',
  'orders-updated',
  'queue-updated',
  'download-progress',
  'download-completed',
  'extract-completed',
  'download-failed',
  'folder-status',
  'print-completed',
  'print-failed',
]

const path = (app: ZvApp) => new URL(app.page.url()).pathname
const listened = (app: ZvApp) => app.calls.filter((c) => c.cmd === 'plugin:event|listen').map((c) => c.args.event)

async function subscribed(app: ZvApp) {
  await app.waitForCall('plugin:event|listen', (a) => a.event === 'print-failed')
}

describe('start of the page', () => {
  it.each([
    ['no saved session', false, '/', '/login', 'login-form'],
    ['a saved session', true, '/', '/', 'app-header'],
    ['a saved session, opened at /login', true, '/login', '/', 'app-header'],
    ['no saved session, opened at /settings', false, '/settings', '/login', 'login-form'],
  ])('%s: "restore_session" goes first and the guard lands on the right screen', async (_, session, from, to, shown) => {
    const app = await launch({ session })
    await app.open(from)
    await app.page.getByTestId(shown).waitFor()
    await subscribed(app)
    expect(path(app)).toBe(to)
    const cmds = app.commands()
    expect(cmds[0]).toBe('restore_session')
    expect(cmds.filter((c) => c === 'restore_session')).toHaveLength(1)
    // Settings and the queue before any subscription; one listen request per event.
    expect(cmds.indexOf('get_settings')).toBeGreaterThan(0)
    expect(cmds).toContain('get_queue_state')
    expect(cmds.indexOf('get_settings')).toBeLessThan(cmds.indexOf('get_queue_state'))
    expect(cmds.indexOf('get_queue_state')).toBeLessThan(cmds.indexOf('plugin:event|listen'))
    expect(listened(app)).toEqual(EVENTS)
    if (session) await app.page.getByTestId('login-form').waitFor({ state: 'detached' })
  })

  it('a failed "get_settings" leaves the page English and light, and mounted', async () => {
    const app = await launch({ colorScheme: 'dark', locale: 'pl-PL', settings: { theme: 'dark', locale: 'pl' } })
    await app.script('get_settings', { err: { code: 'other', message: 'Nieprawidłowe ustawienia.' } })
    await app.open('/')
    await app.page.getByTestId('login-form').waitFor()
    expect(await app.page.getByTestId('login-submit').textContent()).toContain('Sign in')
    expect(await app.page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false)
    // The system's scheme is not followed either until a load succeeds.
    await app.page.emulateMedia({ colorScheme: 'light' })
    await app.page.emulateMedia({ colorScheme: 'dark' })
    expect(await app.page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false)
  })

  it('a refused subscription still mounts the page; the others keep working', async () => {
    const app = await launch({ session: true })
    // Refuse one listen request as the shell would; every other call goes on to the host.
    await app.page.route(
      (url) => url.origin === app.origin && url.pathname === '/ipc',
      async (route) => {
        const body = JSON.parse(route.request().postData() ?? '{}')
        if (body.cmd === 'plugin:event|listen' && body.args?.event === 'print-failed') {
          await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ err: 'Command plugin:event|listen not allowed by ACL' }) })
        } else await route.fallback()
      },
    )
    await app.open('/')
    await app.page.getByTestId('app-header').waitFor()
    await subscribed(app)
    await app.host.emit('folder-status', { available: false, path: '/mnt/gone' })
    await app.page.locator('[data-testid="toast"][data-kind="error"]').waitFor()
  })

  it('a reload at "/settings" is served the page and the guard keeps the screen', async () => {
    const app = await launch({ session: true })
    await app.open('/settings')
    await app.page.getByTestId('app-header').waitFor()
    expect(path(app)).toBe('/settings')
    const served = app.page.waitForResponse((r) => new URL(r.url()).pathname === '/settings')
    await app.page.reload()
    const response = await served
    expect(response.status()).toBe(200)
    expect(response.headers()['content-type']).toContain('text/html')
    await app.page.getByTestId('app-header').waitFor()
    expect(path(app)).toBe('/settings')
    expect(await app.page.getByTestId('nav-settings').getAttribute('aria-current')).toBe('page')
  })
})
