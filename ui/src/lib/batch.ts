// The batch status change: how many orders one request may carry and which
// notice its answer gives.
import type { StatusChangeResult } from '../bridge/models'

export const BATCH_STATUS_LIMIT = 30

export function overBatchLimit(count: number): boolean {
  return count > BATCH_STATUS_LIMIT
}

export interface Notice {
  kind: 'success' | 'error'
  key: string
  named: Record<string, number>
  plural?: number
}

// An order that already had the status counts as done.
export function batchStatusNotice(result: StatusChangeResult): Notice {
  const ok = result.changed + result.skippedSame
  if (result.failed === 0) return { kind: 'success', key: 'status.batchChanged', named: { count: ok }, plural: ok }
  if (ok > 0) {
    return { kind: 'error', key: 'status.batchPartial', named: { changed: ok, total: ok + result.failed }, plural: ok }
  }
  return { kind: 'error', key: 'status.batchFailed', named: {} }
}
