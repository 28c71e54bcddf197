// The orders screen's derived rules: pager, download cell, percentage, drawer
// footer, file labels, licence column, menu placement and the batch notices.
import { describe, expect, it } from 'vitest'
import type { OrderFile, OrderListItem, Settings } from '../src/bridge/models'
import { i18n } from '../src/i18n'
import { batchStatusNotice, overBatchLimit } from '../src/lib/batch'
import {
  downloadCell,
  downloadPercent,
  drawerFlags,
  fileStatusView,
  isSelectable,
  licenceColumnShown,
  liveDownloadState,
  printingConfigured,
} from '../src/lib/orderRules'
import { clampedPage, pageList } from '../src/lib/pager'
import { menuPlacement } from '../src/lib/statusMenu'

function file(cart: number, extra: Partial<OrderFile> = {}): OrderFile {
  return {
    orderId: 'o1', cart, status: 'pending', zipPath: null, extractedPath: null, bytesTotal: null, bytesDone: 0,
    attempts: 0, nextRetryAt: null, acked: false, error: null, ...extra,
  }
}
function order(extra: Partial<OrderListItem> = {}): OrderListItem {
  return {
    id: 'o1', name: 'Order 1', createdAt: '2026-12-01 10:00:00', status: 'paid', size: 1000, totalPhotos: 3,
    downloadedAt: null, licenseId: null, licenseName: null, carts: [0], files: [file(0)], downloadState: 'none',
    cardPrintedAt: null, expired: false, ...extra,
  }
}
const settings = (extra: Partial<Settings>): Settings => ({
  downloadFolder: null, autoDownload: false, autoExtract: false, deleteZipAfterExtract: false, concurrency: 2,
  theme: 'system', locale: 'en', selectedLicenses: [], printerName: null, printingEnabled: false, autoPrint: false,
  ...extra,
})

describe('page list', () => {
  const table: [number, number, (number | 'gap')[]][] = [
    [1, 1, [1]],
    [7, 4, [1, 2, 3, 4, 5, 6, 7]],
    [8, 1, [1, 2, 'gap', 8]],
    [8, 4, [1, 'gap', 3, 4, 5, 'gap', 8]],
    [8, 6, [1, 'gap', 5, 6, 7, 8]],
    [8, 8, [1, 'gap', 7, 8]],
    [20, 3, [1, 2, 3, 4, 'gap', 20]],
  ]
  it.each(table)('%i pages at page %i', (n, p, expected) => expect(pageList(n, p)).toEqual(expected))

  const clamp: [string, number, number, number, number | null][] = [
    ['beyond the last page', 0, 25, 5, 3],
    ['a page with orders', 3, 25, 2, null],
    ['nothing matches at all', 0, 0, 4, null],
    ['already page 1', 0, 5, 1, null],
  ]
  it.each(clamp)('clamp: %s', (_, shown, total, page, expected) =>
    expect(clampedPage({ orders: Array(shown).fill({}), total }, page, 10)).toBe(expected))
})

describe('download cell', () => {
  const retry = [file(0, { status: 'done' }), file(1, { status: 'throttled' }), file(2, { status: 'throttled', nextRetryAt: '2026-12-16 12:00:00' })]
  const table: [string, Partial<OrderListItem>, ReturnType<typeof downloadCell>][] = [
    ['downloading, even when expired', { downloadState: 'downloading', expired: true }, { kind: 'downloading' }],
    ['throttled takes the first throttled file with a time', { downloadState: 'throttled', files: retry }, { kind: 'throttled', retryAt: '2026-12-16 12:00:00' }],
    ['throttled without a time', { downloadState: 'throttled', files: [file(0, { status: 'throttled' })] }, { kind: 'throttled', retryAt: null }],
    ['failed takes the first error of any file', { downloadState: 'failed', files: [file(0, { status: 'done', error: '' }), file(1, { status: 'pending', error: 'disk full' }), file(2, { status: 'failed_terminal', error: 'gone' })] }, { kind: 'failed', error: 'disk full' }],
    ['done', { downloadState: 'done', downloadedAt: '2026-12-02 08:00:00' }, { kind: 'finished', state: 'done', downloadedAt: '2026-12-02 08:00:00' }],
    ['downloaded and expired: the state comes first', { downloadState: 'downloaded', expired: true }, { kind: 'finished', state: 'downloaded', downloadedAt: null }],
    ['queued', { downloadState: 'queued' }, { kind: 'working', state: 'queued' }],
    ['extracting', { downloadState: 'extracting' }, { kind: 'working', state: 'extracting' }],
    ['expired', { expired: true, size: 0 }, { kind: 'expired' }],
    ['no size yet', { size: 0 }, { kind: 'preparing' }],
    ['canceled without size', { size: 0, status: 'canceled' }, { kind: 'dash' }],
    ['ready to download', {}, { kind: 'button' }],
  ]
  it.each(table)('%s', (_, extra, expected) => expect(downloadCell(order(extra))).toEqual(expected))
})

describe('live download state', () => {
  const table: [string, string, { orderId: string; status: string }[] | undefined, Record<string, unknown>, string][] = [
    ['listed as queued, the queue has it downloading', 'queued', [{ orderId: 'o1', status: 'downloading' }], {}, 'downloading'],
    ['listed as none, live figures arrive', 'none', undefined, { 'o1:2': {} }, 'downloading'],
    ['another order downloads', 'queued', [{ orderId: 'o2', status: 'downloading' }], { 'o2:0': {} }, 'queued'],
    ['an order id that begins like another', 'queued', undefined, { 'o10:0': {} }, 'queued'],
    ['the queue holds it waiting', 'queued', [{ orderId: 'o1', status: 'queued' }], {}, 'queued'],
    ['listed as downloading', 'downloading', [], {}, 'downloading'],
  ]
  it.each(table)('%s', (_, listed, queue, live, expected) => expect(liveDownloadState('o1', listed, queue, live)).toBe(expected))
})

describe('download percentage', () => {
  const files = [file(1, { bytesDone: 10, bytesTotal: 100 }), file(2, { bytesDone: 0, bytesTotal: null })]
  const table: [string, OrderFile[], Record<string, { bytesDone: number; bytesTotal?: number | null }>, number | null][] = [
    ['stored figures only', files, {}, 10],
    ['a live entry replaces the stored one', files, { 'o1:1': { bytesDone: 50, bytesTotal: 100 } }, 50],
    ['a live total where the file has none', files, { 'o1:2': { bytesDone: 100, bytesTotal: 100 } }, 55],
    ['no size anywhere', [file(0)], { 'o1:0': { bytesDone: 70, bytesTotal: null } }, null],
    ['more done than total stays at 100', [file(0)], { 'o1:0': { bytesDone: 150, bytesTotal: 100 } }, 100],
    ['another order\'s figures do not count', files, { 'o2:1': { bytesDone: 100, bytesTotal: 100 } }, 10],
  ]
  it.each(table)('%s', (_, f, live, expected) => expect(downloadPercent('o1', f, live)).toBe(expected))
})

describe('drawer footer', () => {
  // [case, order, preparing, download, redownload, openFolder]
  const table: [string, Partial<OrderListItem>, boolean, boolean, boolean, boolean][] = [
    ['never downloaded', {}, false, true, false, false],
    ['done', { downloadState: 'done' }, false, false, true, true],
    ['downloaded at some time, state none', { downloadedAt: '2026-12-02 08:00:00' }, false, false, true, true],
    ['queued', { downloadState: 'queued' }, false, false, false, false],
    ['extracting a downloaded order', { downloadState: 'extracting', downloadedAt: '2026-12-02 08:00:00' }, false, false, false, true],
    ['expired, downloaded', { expired: true, downloadedAt: '2026-12-02 08:00:00' }, false, false, false, true],
    ['expired, without size', { expired: true, size: 0 }, false, false, false, false],
    ['no size yet', { size: 0 }, true, false, false, false],
    ['canceled without size: nothing to fetch', { size: 0, status: 'canceled' }, false, false, false, false],
    ['canceled with files', { status: 'canceled' }, false, true, false, false],
  ]
  it.each(table)('%s', (_, extra, preparing, download, redownload, openFolder) => {
    const f = drawerFlags(order(extra))
    expect([f.preparing, f.download, f.redownload, f.openFolder]).toEqual([preparing, download, redownload, openFolder])
  })

  const files: [string, string | null, string, string][] = [
    ['pending', 'orders.downloadState.none', '', 'idle'],
    ['downloading', 'orders.downloadState.downloading', '', 'working'],
    ['done', 'orders.downloadState.done', '', 'good'],
    ['throttled', 'orders.downloadState.throttled', '', 'waiting'],
    ['extract_failed', 'orders.downloadState.failed', '', 'bad'],
    ['canceled', 'common.cancel', '', 'idle'],
    ['archived_elsewhere', null, 'archived_elsewhere', 'none'],
    ['constructor', null, 'constructor', 'none'],
  ]
  it.each(files)('file status %s', (status, key, text, dot) => expect(fileStatusView(status)).toEqual({ key, text, dot }))
})

describe('selection, printing and licence column', () => {
  it.each([
    [{ size: 10, expired: false }, true],
    [{ size: 0, expired: false }, false],
    [{ size: 10, expired: true }, false],
  ])('selectable %j', (o, expected) => expect(isSelectable(o)).toBe(expected))

  it.each([
    [null, false],
    [settings({ printingEnabled: true, printerName: '' }), false],
    [settings({ printingEnabled: false, printerName: 'PDF' }), false],
    [settings({ printingEnabled: true, printerName: 'PDF' }), true],
  ])('printing configured %#', (s, expected) => expect(printingConfigured(s)).toBe(expected))

  const licences: [string, Settings | null, number, boolean][] = [
    ['one selected of three', settings({ selectedLicenses: ['a'] }), 3, false],
    ['none selected, two licences', settings({}), 2, true],
    ['two selected of two', settings({ selectedLicenses: ['a', 'b'] }), 2, true],
    ['settings not loaded, no licences', null, 0, false],
  ]
  it.each(licences)('licence column: %s', (_, s, n, expected) => expect(licenceColumnShown(s, n)).toBe(expected))
})

describe('status menu placement', () => {
  const viewport = { width: 1200, height: 800 }
  // 8 choices: menu height 368, needs 380 below the badge.
  const table: [string, { left: number; top: number; bottom: number }, object][] = [
    ['room below', { left: 300, top: 200, bottom: 220 }, { left: 300, top: 226 }],
    ['exactly enough room below', { left: 300, top: 400, bottom: 420 }, { left: 300, top: 426 }],
    ['one pixel short: above', { left: 300, top: 401, bottom: 421 }, { left: 300, bottom: 405 }],
    ['near the right edge', { left: 1100, top: 100, bottom: 120 }, { left: 968, top: 126 }],
  ]
  it.each(table)('%s', (_, rect, expected) => expect(menuPlacement(rect, 8, viewport)).toEqual(expected))
})

describe('batch status notices in both languages', () => {
  // [changed, skippedSame, failed, kind, en, pl]
  const table: [number, number, number, string, string, string][] = [
    [3, 1, 0, 'success', 'Updated the status of 4 orders.', 'Zmieniono statusy dla 4 zamówień.'],
    [0, 1, 0, 'success', 'Order status updated.', 'Zmieniono status zamówienia.'],
    [0, 0, 0, 'success', 'Updated the status of 0 orders.', 'Zmieniono statusy dla 0 zamówień.'],
    [2, 0, 1, 'error', 'Updated 2 of 3 orders — the remaining changes failed.', 'Zmieniono statusy dla 2 z 3 zamówień — pozostałe zmiany się nie powiodły.'],
    [1, 0, 2, 'error', 'Updated 1 of 3 orders — the remaining changes failed.', 'Zmieniono status dla 1 z 3 zamówień — pozostałe zmiany się nie powiodły.'],
    [0, 0, 2, 'error', "Couldn't update the order statuses.", 'Nie udało się zmienić statusów zamówień.'],
  ]
  it.each(table)('changed %i, same %i, failed %i', (changed, skippedSame, failed, kind, en, pl) => {
    const n = batchStatusNotice({ changed, skippedSame, failed })
    expect(n.kind).toBe(kind)
    const say = (locale: 'en' | 'pl') => {
      i18n.global.locale.value = locale
      return n.plural === undefined ? i18n.global.t(n.key, n.named) : i18n.global.t(n.key, n.named, n.plural)
    }
    expect([say('en'), say('pl')]).toEqual([en, pl])
  })

  it.each([
    [1, false],
    [30, false],
    [31, true],
  ])('limit with %i selected', (n, over) => expect(overBatchLimit(n)).toBe(over))
})
