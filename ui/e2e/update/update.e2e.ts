// The update flow in the real page against the real core; the shell's
// updater is the loopback host's scripted one (the real download, signature
// check and install are the desktop test's).
import { describe, expect, it } from 'vitest'
import { launch, type ZvApp } from '../harness'

async function signedIn(check: Parameters<ZvApp['host']['scriptUpdater']>[0]['check'] = null) {
  const app = await launch({ session: true, settings: { locale: 'en' } })
  await app.host.scriptUpdater({ check })
  await app.open('/')
  await app.page.getByTestId('app-header').waitFor()
  return app
}

const checks = (app: ZvApp) => app.commands().filter((c) => c === 'plugin:updater|check').length
const dialog = (app: ZvApp) => app.page.getByTestId('dialog')
const offer = { version: '3.2.0', body: 'Faster downloads.\n<b>Not bold</b>\n\nPrinting fixed.' }

async function toSettings(app: ZvApp) {
  await app.page.getByRole('link', { name: 'Settings' }).click()
  await app.page.getByTestId('general-card').waitFor()
}

function queueWith(status: string) {
  return { items: [{ orderId: 'o-1', orderName: 'ZV-1', cart: 0, status, bytesDone: 0, bytesTotal: null }], active: 0, paused: false }
}

describe('checking', () => {
  it('one silent check per mount of the main layout, none when moving between its screens', async () => {
    const app = await signedIn(null)
    await app.waitForCall('plugin:updater|check')
    await toSettings(app)
    await app.page.getByRole('link', { name: 'Orders' }).click()
    await toSettings(app)
    expect(checks(app)).toBe(1)
    expect(await app.page.getByTestId('toast').count()).toBe(0)
    await app.page.reload()
    await app.page.getByTestId('general-card').waitFor()
    await app.waitForCall('plugin:updater|check', () => true, { from: app.calls.findIndex((c) => c.cmd === 'plugin:updater|check') + 1 })
    expect(checks(app)).toBe(2)
  })

  it('explicit: up to date, then an offer whose notes stay plain text with their line breaks; a dismissed offer comes back', async () => {
    const app = await signedIn(null)
    await toSettings(app)
    await app.page.getByTestId('check-updates').click()
    await app.page.getByText("You're on the latest version.").waitFor()

    await app.host.scriptUpdater({ check: offer })
    await app.page.getByTestId('check-updates').click()
    await dialog(app).waitFor()
    await app.page.getByText('Update 3.2.0 available').waitFor()
    expect(await dialog(app).getByRole('heading').textContent()).toBe('Update 3.2.0')
    const notes = app.page.getByTestId('update-notes')
    expect(await notes.innerText()).toBe(offer.body)
    expect(await notes.locator('b').count()).toBe(0)
    await app.capture('update-offer')

    await app.page.getByTestId('update-later').click()
    await dialog(app).waitFor({ state: 'detached' })
    await app.page.getByTestId('check-updates').click()
    await dialog(app).waitFor()
  })

  it('while the silent check runs, the settings button waits and no second check is sent', async () => {
    const app = await launch({ session: true, settings: { locale: 'en' } })
    let answer!: () => void
    const held = new Promise<void>((r) => (answer = r))
    await app.script('plugin:updater|check', async () => {
      await held
      return { ok: null }
    })
    await app.open('/settings')
    await app.waitForCall('plugin:updater|check')
    const button = app.page.getByTestId('check-updates')
    await app.page.locator('[data-testid="check-updates"][disabled]').waitFor()
    await button.click({ force: true })
    answer()
    await app.page.locator('[data-testid="check-updates"]:not([disabled])').waitFor()
    expect(checks(app)).toBe(1)
    expect(await app.page.getByTestId('toast').count()).toBe(0)
  })

  it('a failed explicit check: error toast and a Warn line; a silent one only the Warn line', async () => {
    const app = await signedIn({ error: 'manifest unreachable' })
    await app.host.waitForLog(/WARN.*updater check: manifest unreachable/)
    expect(await app.page.getByText("Couldn't check for or download the update.").count()).toBe(0)
    await toSettings(app)
    await app.page.getByTestId('check-updates').click()
    await app.page.getByText("Couldn't check for or download the update.").waitFor()
  })
})

describe('installing', () => {
  it('a queued download blocks the install with its notice; a throttled one does not', async () => {
    const app = await signedIn(offer)
    await dialog(app).waitFor()
    // Each queue the core sends is on the page (its activity bar) before the
    // click that depends on it.
    const bar = app.page.getByTestId('activity-bar')
    expect(await bar.count()).toBe(0)
    await app.host.emit('queue-updated', queueWith('queued'))
    await bar.waitFor()
    await app.page.getByTestId('update-install').click()
    await app.page.getByText('Wait for order downloads to finish before updating.').waitFor()
    expect(app.commands()).not.toContain('plugin:updater|download_and_install')
    expect(await app.page.getByTestId('update-install').isVisible()).toBe(true)

    // An empty queue between the two, so the page is seen to take the second.
    await app.host.emit('queue-updated', { items: [], active: 0, paused: false })
    await bar.waitFor({ state: 'detached' })
    await app.host.emit('queue-updated', queueWith('throttled'))
    await bar.waitFor()
    await app.host.scriptUpdater({ install: { contentLength: 10, chunks: [10] } })
    await app.page.getByTestId('update-install').click()
    await app.waitForCall('plugin:process|restart')
    await expect.poll(() => app.host.restarts()).toBe(1)
  })

  it.each([
    ['1 of 3 bytes', { contentLength: 3, chunks: [1] }, 'Downloading update… 33%', '33%'],
    ['more bytes than announced', { contentLength: 3, chunks: [2, 5] }, 'Downloading update… 100%', '100%'],
    ['no length', { chunks: [1, 1] }, 'Downloading update…', null],
  ])('progress with %s', async (name, install, line, width) => {
    const app = await signedIn(offer)
    await dialog(app).waitFor()
    await app.host.scriptUpdater({ install: { ...install, hold: true } })
    await app.page.getByTestId('update-install').click()
    const progress = app.page.getByTestId('update-progress')
    await progress.getByText(line, { exact: true }).waitFor()
    if (width) {
      await app.page.waitForFunction((w) => (document.querySelector('[data-testid="update-bar"]') as HTMLElement)?.style.width === w, width)
    } else {
      await app.page.getByTestId('update-bar-unknown').waitFor()
    }
    expect(await dialog(app).getByRole('button').count()).toBe(0)
    if (name === '1 of 3 bytes') await app.capture('update-progress')
    await app.host.releaseInstall()
    await app.waitForCall('plugin:process|restart')
  })

  it('a refused package: error toast, Error line, the offer back, and a second try', async () => {
    const app = await signedIn(offer)
    await dialog(app).waitFor()
    await app.host.scriptUpdater({ install: { contentLength: 4, chunks: [4], error: 'signature does not match the key' } })
    await app.page.getByTestId('update-install').click()
    await app.page.getByText("Couldn't check for or download the update.").waitFor()
    await app.host.waitForLog(/ERROR.*updater install: signature does not match the key/)
    await app.page.getByTestId('update-install').waitFor()
    expect(await app.host.restarts()).toBe(0)

    await app.host.scriptUpdater({ install: { contentLength: 4, chunks: [4] } })
    await app.page.getByTestId('update-install').click()
    await app.waitForCall('plugin:process|restart')
  })
})
