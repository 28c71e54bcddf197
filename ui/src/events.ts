// The core's events, each handed to the store that follows it.
import { listen } from './bridge'
import type {
  DownloadFailedPayload,
  DownloadProgressPayload,
  FileEventPayload,
  FolderStatusPayload,
  OrdersUpdatedPayload,
  PrintCompletedPayload,
  PrintFailedPayload,
  QueueState,
  SyncStatusPayload,
} from './bridge/models'
import { t } from './i18n'
import { useAuthStore } from './stores/auth'
import { useDownloadsStore } from './stores/downloads'
import { useOrdersStore } from './stores/orders'
import { useUiStore } from './stores/ui'

// Listened to in this order. "download-started" and "extract-started" change
// nothing on the page.
export const LISTENED_EVENTS = [
  'auth-expired',
  'sync-status',
  'orders-updated',
  'queue-updated',
  'download-progress',
  'download-completed',
  'extract-completed',
  'download-failed',
  'folder-status',
  'print-completed',
  'print-failed',
] as const

type Handlers = { [E in (typeof LISTENED_EVENTS)[number]]: (payload: never) => void }

function handlers(): Handlers {
  const auth = useAuthStore()
  const orders = useOrdersStore()
  const downloads = useDownloadsStore()
  const ui = useUiStore()
  return {
    'auth-expired': () => auth.onSessionExpired(),
    'sync-status': (p: SyncStatusPayload) => orders.onSyncStatus(p),
    'orders-updated': (p: OrdersUpdatedPayload) => void orders.onOrdersUpdated(p).catch(() => {}),
    'queue-updated': (p: QueueState) => downloads.onQueueUpdated(p),
    'download-progress': (p: DownloadProgressPayload) => downloads.onProgress(p),
    'download-completed': (p: FileEventPayload) => downloads.onDownloadCompleted(p),
    'extract-completed': () => downloads.onExtractCompleted(),
    'download-failed': (p: DownloadFailedPayload) => downloads.onDownloadFailed(p),
    'folder-status': (p: FolderStatusPayload) => {
      if (p.available === false) ui.toast('error', t('settings.folderUnavailable'))
    },
    'print-completed': (p: PrintCompletedPayload) => {
      ui.toast('success', t('print.completed', { name: p.orderName }))
      void orders.fetchPage().catch(() => {})
    },
    'print-failed': (p: PrintFailedPayload) => {
      ui.toast('error', t('print.failed', { name: p.orderName, message: p.message }))
    },
  }
}

// The queue as it is now, then one subscription per event, all sent at once.
// Fails as soon as one is refused; those already made keep working.
export async function registerListeners(): Promise<void> {
  await useDownloadsStore().hydrate()
  const table = handlers()
  await Promise.all(
    LISTENED_EVENTS.map((event) =>
      listen(event, (record) => (table[event] as (payload: unknown) => void)(record.payload)),
    ),
  )
}
