import { defineStore } from 'pinia'
import { api } from '../bridge/api'
import type { DownloadProgressPayload, EnqueueResult, FileEventPayload, QueueState } from '../bridge/models'
import { useOrdersStore } from './orders'

export interface TransferFigures {
  bytesDone: number
  bytesTotal: number | null
  speedBps: number
}

export function progressKey(orderId: string, cart: number): string {
  return `${orderId}:${cart}`
}

function refreshOrdersQuietly(): void {
  useOrdersStore()
    .fetchPage()
    .catch(() => {})
}

// Whether a file of one of `orders` joined, left or changed its status
// between two queue states (moving figures alone do not count).
function queueMovedFor(orders: { id: string }[], before: QueueState, after: QueueState): boolean {
  const shown = new Set(orders.map((o) => o.id))
  const files = (state: QueueState) =>
    state.items
      .filter((item) => shown.has(item.orderId))
      .map((item) => `${progressKey(item.orderId, item.cart)}=${item.status}`)
      .sort()
      .join('\n')
  return files(before) !== files(after)
}

export const useDownloadsStore = defineStore('downloads', {
  state: () => ({
    queue: null as QueueState | null,
    progress: {} as Record<string, TransferFigures>,
    panelOpen: false,
  }),
  getters: {
    activeCount: (state) => state.queue?.active ?? 0,
    queuedCount: (state) => state.queue?.items.filter((item) => item.status === 'queued').length ?? 0,
    totalSpeed: (state) => Object.values(state.progress).reduce((sum, entry) => sum + entry.speedBps, 0),
    hasActivity: (state) => (state.queue?.items.length ?? 0) > 0,
  },
  actions: {
    async hydrate(): Promise<void> {
      try {
        this.queue = await api.getQueueState()
      } catch {
        // the first "queue-updated" brings it
      }
    },

    // A cancelled transfer reports neither completion nor failure; its figures
    // go once the queue no longer lists the file as downloading, so the
    // activity bar never adds the speed of a transfer that has stopped.
    //
    // The listed state of an order is as fresh as the last page request: when
    // a file of a shown order joins, leaves (a cancel sends no other event) or
    // changes its status in the queue, the page is asked for again, so its row
    // and its drawer follow the queue both ways.
    onQueueUpdated(state: QueueState): void {
      const before = this.queue
      this.queue = state
      if (before !== null && queueMovedFor(useOrdersStore().orders, before, state)) refreshOrdersQuietly()
      const downloading = new Set(
        state.items.filter((item) => item.status === 'downloading').map((item) => progressKey(item.orderId, item.cart)),
      )
      for (const key of Object.keys(this.progress)) {
        if (!downloading.has(key)) delete this.progress[key]
      }
    },

    // The queue lists a file as downloading before its first figure; a figure
    // of a file it no longer lists so (cancelled, ended) is late and would
    // bring back the bar of a row whose transfer has stopped.
    onProgress(payload: DownloadProgressPayload): void {
      const listed = this.queue?.items.some(
        (item) => item.orderId === payload.orderId && item.cart === payload.cart && item.status === 'downloading',
      )
      if (this.queue !== null && !listed) return
      this.progress[progressKey(payload.orderId, payload.cart)] = {
        bytesDone: payload.bytesDone,
        bytesTotal: payload.bytesTotal,
        speedBps: payload.speedBps,
      }
    },

    onDownloadCompleted(payload: FileEventPayload): void {
      delete this.progress[progressKey(payload.orderId, payload.cart)]
      refreshOrdersQuietly()
    },

    onDownloadFailed(payload: FileEventPayload): void {
      delete this.progress[progressKey(payload.orderId, payload.cart)]
      refreshOrdersQuietly()
    },

    onExtractCompleted(): void {
      refreshOrdersQuietly()
    },

    async enqueue(orderIds: string[], force = false): Promise<EnqueueResult> {
      const result = await api.enqueueDownloads(orderIds, force)
      refreshOrdersQuietly()
      return result
    },

    forgetProgress(): void {
      this.progress = {}
    },
  },
})
