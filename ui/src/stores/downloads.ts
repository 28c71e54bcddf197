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
    onQueueUpdated(state: QueueState): void {
      this.queue = state
      const downloading = new Set(
        state.items.filter((item) => item.status === 'downloading').map((item) => progressKey(item.orderId, item.cart)),
      )
      for (const key of Object.keys(this.progress)) {
        if (!downloading.has(key)) delete this.progress[key]
      }
    },

    onProgress(payload: DownloadProgressPayload): void {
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
