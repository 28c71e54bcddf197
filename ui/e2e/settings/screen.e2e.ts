// The settings screen against the real core: its opening steps, the folder
// picker and the automatic-download question with the backlog.
import { describe, expect, it } from 'vitest'
import { barrier, freshFolder, openSettings, patches, switchOf, synced } from './settingsApp'

const opening = ['get_app_version', 'get_licenses', 'check_folder', 'get_printers']
const openingCalls = (commands: string[]) => commands.filter((c) => opening.includes(c))

describe('opening the screen', () => {
  it.each([
    ['with a folder', true, opening],
    ['without a folder', false, ['get_app_version', 'get_licenses', 'get_printers']],
  ])('%s: the steps in their order', async (_name, withFolder, expected) => {
    const app = await openSettings({ settings: withFolder ? { downloadFolder: freshFolder() } : {} })
    await app.waitForCall('get_printers')
    expect(openingCalls(app.commands())).toEqual(expected)
    expect(await app.page.getByTestId('app-version').textContent()).toBe('3.1.1')
    expect(await app.page.getByTestId('folder-card').getAttribute('data-folder-state')).toBe(withFolder ? 'available' : 'unknown')
  })

  it.each([
    ['get_app_version', ['get_app_version']],
    ['check_folder', ['get_app_version', 'get_licenses', 'check_folder']],
  ])('a failed %s stops the later steps', async (failing, expected) => {
    const app = await openSettings({
      opened: false,
      settings: { downloadFolder: freshFolder() },
      before: (a) => a.script(failing, { err: { code: 'other', message: 'blocking task: stopped' } }),
    })
    await app.waitForCall(failing)
    const from = await barrier(app)
    expect(openingCalls(app.commands().slice(0, from))).toEqual(expected)
  })
})

describe('download folder', () => {
  it('the picker answers a path: patch, then a fresh check; a cancelled picker sends nothing', async () => {
    const first = freshFolder()
    const app = await openSettings({ settings: { downloadFolder: first } })
    const card = app.page.getByTestId('folder-card')

    await app.host.setFolderAnswer('/nonexistent/zv-folder')
    let from = app.calls.length
    await app.page.getByTestId('choose-folder').click()
    await card.and(app.page.locator('[data-folder-state="unavailable"]')).waitFor()
    const picker = app.calls.slice(from).find((c) => c.cmd === 'plugin:dialog|open')
    expect(picker?.args).toEqual({ options: { directory: true, defaultPath: first } })
    expect(app.commands().slice(from).filter((c) => c === 'update_settings' || c === 'check_folder')).toEqual([
      'update_settings',
      'check_folder',
    ])
    expect(patches(app, from)).toEqual([{ downloadFolder: '/nonexistent/zv-folder' }])
    await app.page.getByTestId('folder-unavailable').waitFor()

    const good = freshFolder()
    await app.host.setFolderAnswer(good)
    from = app.calls.length
    await app.page.getByTestId('choose-folder').click()
    await card.and(app.page.locator('[data-folder-state="available"]')).waitFor()
    expect(await app.page.getByTestId('folder-unavailable').count()).toBe(0)
    expect(await app.page.getByTestId('folder-path').textContent()).toContain(good)

    await app.host.setFolderAnswer(null)
    from = app.calls.length
    await app.page.getByTestId('choose-folder').click()
    await app.waitForCall('plugin:dialog|open', () => true, { from })
    const after = await barrier(app)
    expect(patches(app, from)).toEqual([])
    expect(app.commands().slice(from, after)).not.toContain('check_folder')
  })

  it('a late answer of the opening check does not overwrite the check of a folder picked meanwhile', async () => {
    const old = '/nonexistent/zv-old-folder'
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    const app = await openSettings({
      opened: false,
      settings: { downloadFolder: old },
      // The opening check is slow: it answers for the old folder only after
      // the new folder's check has answered (the core cannot be held so).
      before: (a) =>
        a.script('check_folder', async () => {
          a.unscript('check_folder')
          await held
          return { ok: { available: false, path: old, reason: 'unavailable' } }
        }),
    })
    await app.waitForCall('check_folder')
    const card = app.page.getByTestId('folder-card')
    const good = freshFolder()
    await app.host.setFolderAnswer(good)
    const from = app.calls.length
    await app.page.getByTestId('choose-folder').click()
    await app.waitForCall('check_folder', () => true, { from })
    await card.and(app.page.locator('[data-folder-state="available"]')).waitFor({ timeout: 20_000 })
    release()
    // The opening goes on to the printers once its check has been answered.
    await app.waitForCall('get_printers', () => true, { from, timeoutMs: 20_000 })
    await app.page.locator('[data-testid="printer-refresh"]:not([disabled])').waitFor({ timeout: 20_000 })
    expect(await card.getAttribute('data-folder-state')).toBe('available')
    expect(await app.page.getByTestId('folder-unavailable').count()).toBe(0)
  })
})

describe('automatic download', () => {
  it('no backlog: switched on by the patch alone', async () => {
    const app = await openSettings({ orders: 0 })
    await synced(app)
    const from = app.calls.length
    await switchOf(app, 'autoDownload').click()
    await app.page.waitForSelector('[data-testid="toggle-autoDownload"] [aria-checked="true"]')
    expect(app.commands().slice(from).filter((c) => c !== 'list_orders')).toEqual(['count_pending_backlog', 'update_settings'])
    expect(patches(app, from)).toEqual([{ autoDownload: true }])
    expect(await app.page.getByTestId('dialog').count()).toBe(0)
  })

  it('a backlog of 7: the question; Cancel leaves it off, "also the backlog" sends the patch, then queues them', async () => {
    // Eight sample orders, seven of them a backlog (never downloaded, every file pending).
    const app = await openSettings({ orders: 8, settings: { downloadFolder: freshFolder() } })
    await synced(app)
    expect(await app.host.invoke('count_pending_backlog')).toEqual({ ok: 7 })
    const dialog = app.page.getByTestId('dialog')
    let from = app.calls.length
    await switchOf(app, 'autoDownload').click()
    await dialog.waitFor()
    expect(await dialog.textContent()).toContain('You have 7 orders')
    expect(await app.page.getByTestId('backlog-with-old').textContent()).toContain('(7)')
    await app.capture('settings-backlog-dialog')
    await app.page.getByTestId('backlog-cancel').click()
    await dialog.waitFor({ state: 'detached' })
    await barrier(app)
    expect(patches(app, from)).toEqual([])
    expect(await switchOf(app, 'autoDownload').getAttribute('aria-checked')).toBe('false')

    from = app.calls.length
    await switchOf(app, 'autoDownload').click()
    await dialog.waitFor()
    await app.page.getByTestId('backlog-with-old').click()
    await app.page.getByText('Added 7 orders to the download queue.').waitFor()
    const sent = app.commands().slice(from).filter((c) => c === 'update_settings' || c === 'enqueue_backlog')
    expect(sent).toEqual(['update_settings', 'enqueue_backlog'])
    expect(patches(app, from)).toEqual([{ autoDownload: true }])
    expect(await switchOf(app, 'autoDownload').getAttribute('aria-checked')).toBe('true')
    // The queue fills for real: the core reports the queued files.
    await app.host.waitForEvent('queue-updated', (p) => ((p as { items?: unknown[] }).items?.length ?? 0) > 0)
  })
})
