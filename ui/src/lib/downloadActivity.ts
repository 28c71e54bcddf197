// What the activity bar, the queue panel and its rows show, from the queue
// snapshot and the live transfer figures.
import type { QueueItem, QueueState } from '../bridge/models'
import type { Translate } from './syncIndicator'

export interface LiveFigures {
  bytesDone: number
  bytesTotal: number | null
  speedBps: number
}

export interface Formatters {
  formatBytes: (value?: number | null) => string
  formatSpeed: (value?: number | null) => string
  formatDate: (text?: string | null) => string
}

export type BarIcon = 'spinner' | 'paused' | null

export function barIcon(queue: QueueState, activeCount: number): BarIcon {
  if (activeCount > 0) return 'spinner'
  return queue.paused ? 'paused' : null
}

export function activitySummary(
  queue: QueueState,
  queuedCount: number,
  totalSpeed: number,
  t: Translate,
  formatSpeed: Formatters['formatSpeed'],
): string {
  if (queue.paused && queue.pausedReason === 'folder') return t('queue.pausedFolder')
  if (queue.paused) return t('queue.paused')
  if (queue.active > 0) {
    const text = t('queue.downloading', { active: queue.active, total: queue.active + queuedCount })
    return totalSpeed > 0 ? `${text} · ${formatSpeed(totalSpeed)}` : text
  }
  return t('queue.pendingItems', { count: queue.items.length })
}

// The panel's one button resumes only a pause the user asked for; a pause
// caused by the folder is turned into the user's own pause.
export function panelAction(queue: QueueState): 'pause' | 'resume' {
  return queue.paused && queue.pausedReason === 'user' ? 'resume' : 'pause'
}

export function folderUnavailable(queue: QueueState): boolean {
  return queue.paused && queue.pausedReason === 'folder'
}

export interface ItemFigures {
  done: number
  total: number | null
  percent: number | null
}

export function itemFigures(item: QueueItem, live: LiveFigures | undefined): ItemFigures {
  const done = live ? live.bytesDone : item.bytesDone
  const total = live && live.bytesTotal !== null ? live.bytesTotal : (item.bytesTotal ?? null)
  const percent = total ? Math.min(100, Math.round((done / total) * 100)) : null
  return { done, total, percent }
}

export function itemStatusText(item: QueueItem, live: LiveFigures | undefined, t: Translate, f: Formatters): string {
  const failed = () => item.error || t('orders.downloadState.failed')
  switch (item.status) {
    case 'downloading': {
      if (!live) return t('orders.downloadState.downloading')
      const { done, total } = itemFigures(item, live)
      const size = total ? `${f.formatBytes(done)} / ${f.formatBytes(total)}` : f.formatBytes(done)
      return `${size} · ${f.formatSpeed(live.speedBps)}`
    }
    case 'queued':
      return t('orders.downloadState.queued')
    case 'extracting':
      return t('orders.downloadState.extracting')
    case 'throttled':
      return item.nextRetryAt
        ? t('queue.throttledUntil', { time: f.formatDate(item.nextRetryAt) })
        : t('orders.downloadState.throttled')
    case 'failed_retryable':
      return `${failed()} · ${t('queue.willRetry', { time: f.formatDate(item.nextRetryAt ?? '') })}`
    default:
      return failed()
  }
}

export type ItemTone = 'rose' | 'amber' | 'slate'

export function itemTone(status: string): ItemTone {
  if (status === 'failed_terminal' || status === 'extract_failed') return 'rose'
  return status === 'throttled' ? 'amber' : 'slate'
}

const RETRYABLE = new Set(['failed_terminal', 'extract_failed', 'failed_retryable'])
const CANCELLABLE = new Set(['queued', 'downloading', 'throttled', 'failed_retryable'])

export function itemActions(status: string): { retry: boolean; cancel: boolean } {
  return { retry: RETRYABLE.has(status), cancel: CANCELLABLE.has(status) }
}
