// Install progress from the updater's channel messages: "Started" carries the
// package length (maybe absent), each "Progress" the bytes received since the
// last one. The per cent is rounded and never above 100; it stays unknown
// while no length (or a length of 0) was announced.

export interface UpdaterMessage {
  event: string
  data?: { contentLength?: number | null; chunkLength?: number }
}

export function createInstallProgress(onPercent: (percent: number) => void): (message: UpdaterMessage) => void {
  let total: number | null = null
  let received = 0
  return (message) => {
    if (message.event === 'Started') {
      const length = message.data?.contentLength
      total = typeof length === 'number' ? length : null
    } else if (message.event === 'Progress') {
      received += message.data?.chunkLength ?? 0
      if (total) onPercent(Math.min(100, Math.round((received / total) * 100)))
    }
  }
}
