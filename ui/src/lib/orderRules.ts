// The rules the orders screen and the order drawer derive from an order, the
// settings and the live transfer figures.
import type { OrderFile, OrderListItem, Settings } from '../bridge/models'

type Order = Pick<
  OrderListItem,
  'size' | 'expired' | 'status' | 'downloadState' | 'downloadedAt' | 'files' | 'cardPrintedAt'
>

export function isSelectable(order: Pick<OrderListItem, 'size' | 'expired'>): boolean {
  return order.size > 0 && !order.expired
}

export function printingConfigured(settings: Settings | null | undefined): boolean {
  return !!settings?.printingEnabled && !!settings.printerName
}

export function licenceColumnShown(settings: Settings | null | undefined, licenceCount: number): boolean {
  const selected = settings?.selectedLicenses?.length ?? 0
  return (selected > 0 ? selected : licenceCount) > 1
}

// What the download cell of a row shows, first match wins.
export type DownloadCell =
  | { kind: 'downloading' }
  | { kind: 'throttled'; retryAt: string | null }
  | { kind: 'failed'; error: string | null }
  | { kind: 'finished'; state: 'done' | 'downloaded'; downloadedAt: string | null }
  | { kind: 'working'; state: 'queued' | 'extracting' }
  | { kind: 'expired' }
  | { kind: 'preparing' }
  | { kind: 'dash' }
  | { kind: 'button' }

export function downloadCell(order: Order): DownloadCell {
  const state = order.downloadState
  if (state === 'downloading') return { kind: 'downloading' }
  if (state === 'throttled') {
    const file = order.files.find((f) => f.status === 'throttled' && !!f.nextRetryAt)
    return { kind: 'throttled', retryAt: file?.nextRetryAt ?? null }
  }
  if (state === 'failed') {
    const file = order.files.find((f) => !!f.error)
    return { kind: 'failed', error: file?.error ?? null }
  }
  if (state === 'done' || state === 'downloaded') {
    return { kind: 'finished', state, downloadedAt: order.downloadedAt ?? null }
  }
  if (state === 'queued' || state === 'extracting') return { kind: 'working', state }
  if (order.expired) return { kind: 'expired' }
  if (order.size === 0 && order.status !== 'canceled') return { kind: 'preparing' }
  if (order.size === 0) return { kind: 'dash' }
  return { kind: 'button' }
}

// The listed state is as fresh as the last page request, and the page is not
// asked for again when a transfer starts; the queue and the live figures tell
// at once that one of the order's files is being transferred.
export function liveDownloadState(
  orderId: string,
  listed: string,
  queueItems: { orderId: string; status: string }[] | undefined,
  live: Record<string, unknown>,
): string {
  if (listed === 'downloading') return listed
  const transferring =
    (queueItems ?? []).some((item) => item.orderId === orderId && item.status === 'downloading') ||
    Object.keys(live).some((key) => key.startsWith(`${orderId}:`))
  return transferring ? 'downloading' : listed
}

export interface LiveFigures {
  bytesDone: number
  bytesTotal?: number | null
}

// The whole order's percentage: live figures where a transfer reports them,
// the stored ones elsewhere; none while no size is known.
export function downloadPercent(
  orderId: string,
  files: Pick<OrderFile, 'cart' | 'bytesDone' | 'bytesTotal'>[],
  live: Record<string, LiveFigures | undefined>,
): number | null {
  let done = 0
  let total = 0
  for (const f of files) {
    const entry = live[`${orderId}:${f.cart}`]
    done += entry ? entry.bytesDone : f.bytesDone
    total += entry?.bytesTotal ?? f.bytesTotal ?? 0
  }
  if (total <= 0) return null
  return Math.min(100, Math.round((done / total) * 100))
}

// The drawer's flags and the footer they give.
export interface DrawerFlags {
  active: boolean
  downloaded: boolean
  preparing: boolean
  expired: boolean
  download: boolean
  redownload: boolean
  openFolder: boolean
}

export function drawerFlags(order: Order): DrawerFlags {
  const state = order.downloadState
  const active = state === 'queued' || state === 'downloading' || state === 'extracting'
  const downloaded = state === 'done' || state === 'downloaded' || !!order.downloadedAt
  const expired = order.expired
  const preparing = order.size === 0 && order.status !== 'canceled' && !expired
  // A canceled order without files is never queued by the core: no button
  // that would do nothing.
  const nothingToFetch = order.size === 0
  return {
    active,
    downloaded,
    preparing,
    expired,
    download: !active && !downloaded && !preparing && !expired && !nothingToFetch,
    redownload: !active && downloaded && !expired,
    openFolder: downloaded,
  }
}

// A file of the drawer: its label (a text key, or the status itself when the
// status is one the interface does not know) and the colour of its dot.
export type FileDot = 'idle' | 'working' | 'good' | 'waiting' | 'bad' | 'none'

export function fileStatusView(status: string): { key: string | null; text: string; dot: FileDot } {
  const known: Record<string, [string, FileDot]> = {
    pending: ['orders.downloadState.none', 'idle'],
    queued: ['orders.downloadState.queued', 'working'],
    downloading: ['orders.downloadState.downloading', 'working'],
    extracting: ['orders.downloadState.extracting', 'working'],
    downloaded: ['orders.downloadState.downloaded', 'good'],
    done: ['orders.downloadState.done', 'good'],
    throttled: ['orders.downloadState.throttled', 'waiting'],
    failed_retryable: ['orders.downloadState.failed', 'bad'],
    failed_terminal: ['orders.downloadState.failed', 'bad'],
    extract_failed: ['orders.downloadState.failed', 'bad'],
    canceled: ['common.cancel', 'idle'],
  }
  const hit = Object.prototype.hasOwnProperty.call(known, status) ? known[status] : undefined
  return hit ? { key: hit[0], text: '', dot: hit[1] } : { key: null, text: status, dot: 'none' }
}
