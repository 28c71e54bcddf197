// The activity bar's summary, the queue panel's button and each row's values.
import { describe, expect, it } from 'vitest'
import type { QueueItem, QueueState } from '../src/bridge/models'
import {
  activitySummary,
  barIcon,
  folderUnavailable,
  itemActions,
  itemFigures,
  itemStatusText,
  itemTone,
  panelAction,
  type LiveFigures,
} from '../src/lib/downloadActivity'
import { formatBytes, formatDate, formatSpeed } from '../src/lib/format'

const t = (key: string, named?: Record<string, unknown>) => (named ? `${key} ${JSON.stringify(named)}` : key)
const f = { formatBytes, formatSpeed, formatDate }

function item(status: string, extra: Partial<QueueItem> = {}): QueueItem {
  return { orderId: 'o1', orderName: 'Order', cart: 0, status, bytesDone: 0, bytesTotal: null, ...extra }
}
function queue(extra: Partial<QueueState>, count = 1): QueueState {
  return { items: Array.from({ length: count }, () => item('queued')), active: 0, paused: false, ...extra }
}

describe('activity bar and panel header', () => {
  // [case, queue, queuedCount, totalSpeed, summary, icon, panel button, folder box]
  const table: [string, QueueState, number, number, string, string | null, string, boolean][] = [
    ['paused by the user while the folder is away', queue({ paused: true, pausedReason: 'user' }), 1, 0, 'queue.paused', 'paused', 'resume', false],
    ['paused for the folder', queue({ paused: true, pausedReason: 'folder' }), 1, 0, 'queue.pausedFolder', 'paused', 'pause', true],
    ['paused, no reason', queue({ paused: true }), 1, 0, 'queue.paused', 'paused', 'pause', false],
    ['paused with a transfer still ending', queue({ paused: true, pausedReason: 'user', active: 1 }), 0, 0, 'queue.paused', 'spinner', 'resume', false],
    ['two active, one queued, no speed', queue({ active: 2 }, 3), 1, 0, 'queue.downloading {"active":2,"total":3}', 'spinner', 'pause', false],
    ['one active with speed', queue({ active: 1 }, 1), 0, 1258291, 'queue.downloading {"active":1,"total":1} · 1,2 MB/s', 'spinner', 'pause', false],
    ['only waiting items', queue({}, 4), 2, 0, 'queue.pendingItems {"count":4}', null, 'pause', false],
  ]
  it.each(table)('%s', (_, q, queued, speed, summary, icon, action, box) => {
    expect(activitySummary(q, queued, speed, t, formatSpeed)).toBe(summary)
    expect(barIcon(q, q.active)).toBe(icon)
    expect(panelAction(q)).toBe(action)
    expect(folderUnavailable(q)).toBe(box)
  })
})

describe('queue row', () => {
  const live = (bytesDone: number, bytesTotal: number | null, speedBps: number): LiveFigures => ({ bytesDone, bytesTotal, speedBps })
  // [case, item, live entry, status text, percentage]
  const table: [string, QueueItem, LiveFigures | undefined, string, number | null][] = [
    ['downloading, no live figures yet', item('downloading', { bytesDone: 10, bytesTotal: 100 }), undefined, 'orders.downloadState.downloading', 10],
    ['downloading with live figures', item('downloading', { bytesTotal: 4 * 1048576 }), live(1048576, null, 524288), '1 MB / 4 MB · 512 KB/s', 25],
    ['live total wins over the item', item('downloading', { bytesTotal: 100 }), live(50, 200, 1024), '50 B / 200 B · 1 KB/s', 25],
    ['no total anywhere', item('downloading'), live(13107200, null, 1258291), '12,5 MB · 1,2 MB/s', null],
    ['total 0 gives no percentage', item('downloading', { bytesTotal: 0 }), live(5, null, 0), '5 B · —/s', null],
    ['halves round up', item('downloading', { bytesTotal: 200 }), live(1, null, 1), '1 B / 200 B · 1 B/s', 1],
    ['never above 100', item('downloading', { bytesTotal: 100 }), live(150, null, 1), '150 B / 100 B · 1 B/s', 100],
    ['queued', item('queued'), undefined, 'orders.downloadState.queued', null],
    ['extracting', item('extracting'), undefined, 'orders.downloadState.extracting', null],
    ['throttled with a retry time', item('throttled', { nextRetryAt: 'x' }), undefined, 'queue.throttledUntil {"time":"x"}', null],
    ['throttled without one', item('throttled'), undefined, 'orders.downloadState.throttled', null],
    ['will retry', item('failed_retryable', { error: 'Timeout', nextRetryAt: 'y' }), undefined, 'Timeout · queue.willRetry {"time":"y"}', null],
    ['will retry, no time, no error', item('failed_retryable'), undefined, 'orders.downloadState.failed · queue.willRetry {"time":"—"}', null],
    ['failed for good', item('failed_terminal', { error: 'Brak pliku <b>' }), undefined, 'Brak pliku <b>', null],
    ['extraction failed, no text', item('extract_failed'), undefined, 'orders.downloadState.failed', null],
  ]
  it.each(table)('%s', (_, it_, entry, text, percent) => {
    expect(itemStatusText(it_, entry, t, f)).toBe(text)
    expect(itemFigures(it_, entry).percent).toBe(percent)
  })

  // [status, tone, retry, cancel]
  const buttons: [string, string, boolean, boolean][] = [
    ['queued', 'slate', false, true],
    ['downloading', 'slate', false, true],
    ['throttled', 'amber', false, true],
    ['failed_retryable', 'slate', true, true],
    ['failed_terminal', 'rose', true, false],
    ['extract_failed', 'rose', true, false],
    ['extracting', 'slate', false, false],
  ]
  it.each(buttons)('%s', (status, tone, retry, cancel) => {
    expect(itemTone(status)).toBe(tone)
    expect(itemActions(status)).toEqual({ retry, cancel })
  })
})
