// The download actions a person uses every day, against the real core and the
// stand-in service: "Download selected" with its "download again?" question,
// the drawer's download, forced download and folder, and the header's
// download-folder button. Outcomes are read where they land: the archives on
// disk, the requests the service received, what the desktop was asked to open.
import { execFileSync } from 'node:child_process'
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { randomBytes } from 'node:crypto'
import { beforeAll, describe, expect, it, onTestFinished } from 'vitest'
import type { ZvApp } from '../harness'
import { standInDesktop, type StandInDesktop } from './desktop'
import { callsOf, orders, row, start, waitForToast } from './kit'

const LONG = { timeout: 30_000 }

let desktop: StandInDesktop
beforeAll(() => {
  desktop = standInDesktop()
  return () => rmSync(desktop.folder, { recursive: true, force: true })
})

function folderForTest(prefix: string): string {
  const folder = mkdtempSync(join(tmpdir(), prefix))
  onTestFinished(() => rmSync(folder, { recursive: true, force: true }))
  return folder
}

// A stored ZIP holding one photo of the given bytes, as the real zip tool makes it.
function zipHolding(photo: Buffer): Buffer {
  const dir = mkdtempSync(join(tmpdir(), 'zv-e2e-zip-'))
  try {
    writeFileSync(join(dir, 'photo.jpg'), photo)
    execFileSync('zip', ['-q', '-0', 'order.zip', 'photo.jpg'], { cwd: dir })
    return readFileSync(join(dir, 'order.zip'))
  } finally {
    rmSync(dir, { recursive: true, force: true })
  }
}

interface StoredFile {
  cart: number
  status: string
  zipPath: string | null
  extractedPath: string | null
}

// The order's files as the core has them stored.
async function storedFiles(app: ZvApp, id: string): Promise<StoredFile[]> {
  const answer = await app.host.invoke('list_orders', {
    params: { page: 1, pageSize: 50, status: null, licenseId: null, search: null, onlyNotDownloaded: false },
  })
  if (!('ok' in answer)) throw new Error(`list_orders: ${JSON.stringify(answer)}`)
  const order = (answer.ok as { orders: { id: string; files: StoredFile[] }[] }).orders.find((o) => o.id === id)
  return order?.files ?? []
}

// The bytes at the order's stored archive path ('' while there is none).
async function archiveOnDisk(app: ZvApp, id: string): Promise<string> {
  const path = (await storedFiles(app, id))[0]?.zipPath
  return path && existsSync(path) ? readFileSync(path).toString('base64') : ''
}

// How many times the service handed out an order's archive, and how many
// downloads were acknowledged to it.
async function served(app: ZvApp) {
  const requests = await app.host.service.requests()
  return {
    archive: (id: string) => requests.filter((r) => r.method === 'GET' && r.path === `/files/${id}/0`).length,
    acks: requests.filter((r) => r.method === 'POST' && r.path === 'orders/downloaded').length,
  }
}

const zipsIn = (folder: string) => readdirSync(folder).filter((f) => f.endsWith('.zip')).sort()
const b64 = (bytes: Buffer) => bytes.toString('base64')

describe('download actions', () => {
  // Real transfers in three rounds: longer than the default on a loaded small machine.
  it('Download selected asks before downloading again: cancel queues nothing more, confirm fetches the archives afresh', { timeout: 120_000 }, async () => {
    const folder = folderForTest('zv-e2e-selected-')
    const app = await start({ service: orders(4, 85001), settings: { downloadFolder: folder, autoExtract: false, concurrency: 2 } })
    const first = new Map<string, Buffer>()
    for (const id of ['85001', '85002', '85003', '85004']) {
      first.set(id, zipHolding(randomBytes(4096)))
      await app.host.service.archive(id, 0, first.get(id)!)
    }
    // Two orders were downloaded before; the service then holds new archives for them.
    expect(await app.host.invoke('enqueue_downloads', { orderIds: ['85001', '85002'], force: false })).toHaveProperty('ok')
    for (const id of ['85001', '85002']) await expect.poll(() => archiveOnDisk(app, id), LONG).toBe(b64(first.get(id)!))
    await expect.poll(async () => (await served(app)).acks, LONG).toBe(2)
    const second = new Map<string, Buffer>()
    for (const id of ['85001', '85002']) {
      second.set(id, zipHolding(randomBytes(4096)))
      await app.host.service.archive(id, 0, second.get(id)!)
    }
    await app.page.reload()
    const cell = (id: string) => row(app, id).getByTestId('download-cell')
    for (const id of ['85001', '85002']) await expect.poll(() => cell(id).getAttribute('data-kind'), LONG).toBe('finished')

    const bar = app.page.getByTestId('selection-bar')
    const dialog = app.page.getByRole('dialog')
    const select = async (ids: string[]) => {
      for (const id of ids) await row(app, id).getByTestId('row-select').check()
      await expect.poll(() => bar.getByTestId('selection-download').innerText()).toBe(`Download selected (${ids.length})`)
    }

    // One new order and two downloaded ones: the new one is queued, the
    // question names the two, and the selection is gone.
    let from = app.calls.length
    await select(['85001', '85002', '85003'])
    await bar.getByTestId('selection-download').click()
    await waitForToast(app, 'Added to the queue: 1', 'success')
    await dialog.waitFor()
    expect(await dialog.getByRole('heading').innerText()).toBe('Download again?')
    expect(await dialog.innerText()).toContain(
      'The 2 selected orders have already been downloaded. The server allows only 3 downloads per hour per file.',
    )
    await expect.poll(() => bar.count(), LONG).toBe(0)
    await app.page.getByTestId('batch-redownload-cancel').click()
    await expect.poll(() => dialog.count(), LONG).toBe(0)
    // The new order arrives; the two downloaded ones were not fetched again.
    await expect.poll(() => archiveOnDisk(app, '85003'), LONG).toBe(b64(first.get('85003')!))
    await expect.poll(async () => (await served(app)).acks, LONG).toBe(3)
    expect(callsOf(app, 'enqueue_downloads', from).map((c) => c.args)).toEqual([
      { orderIds: ['85001', '85002', '85003'], force: false },
    ])
    for (const id of ['85001', '85002']) {
      expect(await archiveOnDisk(app, id), id).toBe(b64(first.get(id)!))
      expect((await served(app)).archive(id), id).toBe(1)
    }

    // Again, and this time "Download anyway": only the two downloaded orders
    // go, forced, and the question does not come back.
    from = app.calls.length
    await select(['85001', '85004', '85002'])
    await bar.getByTestId('selection-download').click()
    await dialog.waitFor()
    expect(await dialog.innerText()).toContain('The 2 selected orders have already been downloaded.')
    await app.page.getByTestId('batch-redownload-confirm').click()
    await app.waitForCall('enqueue_downloads', (a) => a.force === true, { from })
    await waitForToast(app, 'Added to the queue: 2', 'success')
    await expect.poll(() => dialog.count(), LONG).toBe(0)
    expect(callsOf(app, 'enqueue_downloads', from).map((c) => c.args)).toEqual([
      { orderIds: ['85001', '85004', '85002'], force: false },
      { orderIds: ['85001', '85002'], force: true },
    ])
    for (const id of ['85001', '85002']) await expect.poll(() => archiveOnDisk(app, id), LONG).toBe(b64(second.get(id)!))
    await expect.poll(() => archiveOnDisk(app, '85004'), LONG).toBe(b64(first.get('85004')!))
    // Every worker has ended (after its acknowledgement and check).
    const queue = async () => {
      const state = await app.host.invoke('get_queue_state')
      return 'ok' in state ? (state.ok as { active: number; items: unknown[] }) : null
    }
    await expect.poll(queue, LONG).toMatchObject({ active: 0, items: [] })
    for (const id of ['85001', '85002', '85003', '85004'])
      await expect.poll(() => cell(id).getAttribute('data-kind'), LONG).toBe('finished')
    // Each archive was acknowledged once: the forced downloads of archives
    // acknowledged before are not acknowledged again.
    const count = await served(app)
    expect(['85001', '85002', '85003', '85004'].map((id) => count.archive(id))).toEqual([2, 2, 1, 1])
    expect(count.acks).toBe(4)
    // Each order keeps one archive in the folder: the forced download replaced it.
    expect(zipsIn(folder)).toHaveLength(4)
    expect(await dialog.count()).toBe(0)
  })

  // Two real transfers and extractions: longer than the default on a loaded small machine.
  it('the drawer downloads, opens the order folder, and downloads again only after its question', { timeout: 120_000 }, async () => {
    const folder = folderForTest('zv-e2e-drawer-dl-')
    const app = await start({ service: orders(2, 86001), settings: { downloadFolder: folder, autoExtract: true, concurrency: 1 } })
    const photos = [randomBytes(6000), randomBytes(7000)]
    await app.host.service.archive('86001', 0, zipHolding(photos[0]))
    await row(app, '86001').getByTestId('order-name').click()
    const drawer = app.page.getByTestId('drawer')
    await drawer.waitFor()
    expect(await drawer.getByTestId('drawer-redownload').count()).toBe(0)
    expect(await drawer.getByTestId('drawer-folder').count()).toBe(0)

    let from = app.calls.length
    await drawer.getByTestId('drawer-download').click()
    await waitForToast(app, 'Added to the queue: 1', 'success')
    expect(callsOf(app, 'enqueue_downloads', from).map((c) => c.args)).toEqual([{ orderIds: ['86001'], force: false }])
    // Downloaded and unpacked: the drawer, still open, now offers the folder
    // and the forced download instead of the download.
    await drawer.getByTestId('drawer-folder').waitFor(LONG)
    await drawer.getByTestId('drawer-redownload').waitFor(LONG)
    expect(await drawer.getByTestId('drawer-download').count()).toBe(0)
    const photoIn = async () => {
      const path = (await storedFiles(app, '86001'))[0]?.extractedPath
      return path && existsSync(join(path, 'photo.jpg')) ? readFileSync(join(path, 'photo.jpg')).toString('base64') : ''
    }
    await expect.poll(photoIn, LONG).toBe(b64(photos[0]))
    const unpacked = (await storedFiles(app, '86001'))[0].extractedPath!
    expect(unpacked.startsWith(folder + '/')).toBe(true)

    // Open folder: the desktop is asked to open the unpacked order.
    const before = desktop.opened().length
    await drawer.getByTestId('drawer-folder').click()
    await expect.poll(() => desktop.opened().slice(before), LONG).toEqual([unpacked])
    expect(callsOf(app, 'open_order_folder', from).map((c) => c.args)).toEqual([{ orderId: '86001' }])

    // Download again: a question first; cancel sends nothing.
    await app.host.service.archive('86001', 0, zipHolding(photos[1]))
    const dialog = app.page.getByRole('dialog')
    from = app.calls.length
    await drawer.getByTestId('drawer-redownload').click()
    await dialog.waitFor()
    expect(await dialog.getByRole('heading').innerText()).toBe('Download again?')
    expect(await dialog.innerText()).toContain('The 1 selected orders have already been downloaded.')
    await app.page.getByTestId('redownload-cancel').click()
    await expect.poll(() => dialog.count(), LONG).toBe(0)
    expect(callsOf(app, 'enqueue_downloads', from)).toHaveLength(0)

    // Confirmed: forced, fetched afresh and unpacked again.
    await drawer.getByTestId('drawer-redownload').click()
    await app.page.getByTestId('redownload-confirm').click()
    await waitForToast(app, 'Added to the queue: 1', 'success')
    await expect.poll(() => dialog.count(), LONG).toBe(0)
    expect(callsOf(app, 'enqueue_downloads', from).map((c) => c.args)).toEqual([{ orderIds: ['86001'], force: true }])
    await expect.poll(photoIn, LONG).toBe(b64(photos[1]))
    // Fetched afresh; acknowledged only the first time (unpacking follows the acknowledgement).
    expect((await served(app)).archive('86001')).toBe(2)
    expect((await served(app)).acks).toBe(1)
    await expect.poll(() => drawer.getByTestId('drawer-redownload').count(), LONG).toBe(1)
    expect(await dialog.count()).toBe(0)

    // The folder goes to wherever the order now lies; once it is gone from
    // the disk the core's refusal is shown.
    const now = (await storedFiles(app, '86001'))[0].extractedPath!
    await drawer.getByTestId('drawer-folder').click()
    await expect.poll(() => desktop.opened().slice(before), LONG).toEqual([unpacked, now])
    rmSync(now, { recursive: true, force: true })
    await drawer.getByTestId('drawer-folder').click()
    await waitForToast(app, 'Folder nie istnieje na dysku.', 'error')
    expect(desktop.opened()).toHaveLength(before + 2)
  })

  it('the header opens the download folder, says when it is gone, and is absent without one', async () => {
    const folder = folderForTest('zv-e2e-header-')
    const app = await start({ service: orders(2, 87001), settings: { downloadFolder: folder } })
    const button = app.page.getByTestId('open-download-folder')
    expect(await button.innerText()).toBe('Download folder')
    expect(await button.getAttribute('title')).toBe(folder)
    const before = desktop.opened().length
    await button.click()
    await expect.poll(() => desktop.opened().slice(before), LONG).toEqual([folder])
    expect(callsOf(app, 'open_download_folder').map((c) => c.args)).toEqual([{}])

    rmSync(folder, { recursive: true, force: true })
    await button.click()
    await waitForToast(app, `Folder pobierania jest niedostępny: ${folder}`, 'error')
    expect(desktop.opened()).toHaveLength(before + 1)

    expect(await app.host.invoke('update_settings', { patch: { downloadFolder: null } })).toHaveProperty('ok')
    await app.page.reload()
    await row(app, '87001').waitFor()
    expect(await button.count()).toBe(0)
  })
})
