// Shapes of the values the core answers and pushes, as far as the page reads them.

export type ThemeSetting = 'system' | 'light' | 'dark'
export type LocaleSetting = 'system' | 'pl' | 'en'

export interface Settings {
  downloadFolder: string | null
  autoDownload: boolean
  autoExtract: boolean
  deleteZipAfterExtract: boolean
  concurrency: number
  theme: ThemeSetting | string
  locale: LocaleSetting | string
  selectedLicenses: string[]
  printerName: string | null
  printingEnabled: boolean
  autoPrint: boolean
}

export type SettingsPatch = Partial<Settings>

export interface SessionInfo {
  userId: number | null
  licenses: number[]
  expires: string | null
}

export type FileStatus =
  | 'pending'
  | 'queued'
  | 'downloading'
  | 'downloaded'
  | 'extracting'
  | 'done'
  | 'throttled'
  | 'failed_retryable'
  | 'failed_terminal'
  | 'extract_failed'
  | 'canceled'

export type DownloadState =
  | 'none'
  | 'queued'
  | 'downloading'
  | 'extracting'
  | 'throttled'
  | 'failed'
  | 'downloaded'
  | 'done'

export interface OrderFile {
  orderId: string
  cart: number
  status: FileStatus | string
  zipPath: string | null
  extractedPath: string | null
  bytesTotal: number | null
  bytesDone: number
  attempts: number
  nextRetryAt: string | null
  acked: boolean
  error: string | null
}

export interface OrderListItem {
  id: string
  name: string
  createdAt: string
  status: string
  size: number
  totalPhotos: number | null
  downloadedAt: string | null
  licenseId: string | null
  licenseName: string | null
  carts: number[]
  files: OrderFile[]
  downloadState: DownloadState | string
  cardPrintedAt: string | null
  expired: boolean
}

export interface OrderListParams {
  page: number
  pageSize: number
  status: string | null
  licenseId: string | null
  search: string | null
  onlyNotDownloaded: boolean
}

export interface OrderListResult {
  orders: OrderListItem[]
  total: number
}

export interface License {
  id: string
  name: string
}

export interface OrderStatusKv {
  key: string
  value: string
}

export interface StatusChangeResult {
  changed: number
  skippedSame: number
  failed: number
}

export interface EnqueueResult {
  enqueued: string[]
  skippedDownloaded: string[]
  skippedActive: string[]
}

export interface QueueItem {
  orderId: string
  orderName: string
  cart: number
  status: FileStatus | string
  bytesDone: number
  bytesTotal: number | null
  nextRetryAt?: string
  error?: string
}

export interface QueueState {
  items: QueueItem[]
  active: number
  paused: boolean
  pausedReason?: 'user' | 'folder' | string
}

export interface PrinterList {
  printers: string[]
  default: string | null
}

export interface PrintCardsResult {
  queued: string[]
  skippedPrinted: string[]
  skippedUnavailable: string[]
}

export interface FolderCheckResult {
  available: boolean
  path: string | null
  reason?: 'not_set' | 'unavailable' | string
}

// Event payloads.
export interface SyncStatusPayload {
  state: 'idle' | 'syncing' | 'error' | string
  lastSyncAt?: string
  nextSyncAt?: number
  error?: string
}

export interface OrdersUpdatedPayload {
  newCount: number
  changedIds?: string[]
}

export interface DownloadProgressPayload {
  orderId: string
  cart: number
  bytesDone: number
  bytesTotal: number | null
  speedBps: number
}

export interface FileEventPayload {
  orderId: string
  cart: number
  path?: string
}

export interface DownloadFailedPayload extends FileEventPayload {
  kind?: string
  retryAt?: string
  message?: string
}

export interface FolderStatusPayload {
  available: boolean
  path?: string
}

export interface PrintCompletedPayload {
  orderId: string
  orderName: string
}

export interface PrintFailedPayload extends PrintCompletedPayload {
  message: string
}
