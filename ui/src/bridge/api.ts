// The command table: one method per command of the core. Each returns invoke's
// promise unchanged; nothing is caught or converted here.
import { invoke } from './index'
import type {
  EnqueueResult,
  FolderCheckResult,
  License,
  OrderListParams,
  OrderListResult,
  OrderStatusKv,
  PrintCardsResult,
  PrinterList,
  SessionInfo,
  Settings,
  SettingsPatch,
  StatusChangeResult,
  QueueState,
} from './models'

export const api = {
  login: (login: string, password: string) => invoke<SessionInfo>('login', { login, password }),
  logout: () => invoke<null>('logout'),
  restoreSession: () => invoke<SessionInfo | null>('restore_session'),
  listOrders: (params: OrderListParams) => invoke<OrderListResult>('list_orders', { params }),
  syncNow: () => invoke<null>('sync_now'),
  getLicenses: () => invoke<License[]>('get_licenses'),
  getOrderStatuses: () => invoke<OrderStatusKv[]>('get_order_statuses'),
  setOrderStatus: (orderId: string, status: string) => invoke<null>('set_order_status', { orderId, status }),
  setOrdersStatus: (orderIds: string[], status: string) =>
    invoke<StatusChangeResult>('set_orders_status', { orderIds, status }),
  enqueueDownloads: (orderIds: string[], force: boolean) =>
    invoke<EnqueueResult>('enqueue_downloads', { orderIds, force }),
  retryFile: (orderId: string, cart: number) => invoke<null>('retry_file', { orderId, cart }),
  cancelDownload: (orderId: string, cart?: number | null) =>
    invoke<null>('cancel_download', { orderId, cart: cart ?? null }),
  pauseQueue: () => invoke<null>('pause_queue'),
  resumeQueue: () => invoke<null>('resume_queue'),
  getQueueState: () => invoke<QueueState>('get_queue_state'),
  openOrderFolder: (orderId: string) => invoke<null>('open_order_folder', { orderId }),
  openDownloadFolder: () => invoke<null>('open_download_folder'),
  countPendingBacklog: () => invoke<number>('count_pending_backlog'),
  enqueueBacklog: () => invoke<number>('enqueue_backlog'),
  openSummaryPdf: (orderId: string) => invoke<null>('open_summary_pdf', { orderId }),
  getPrinters: () => invoke<PrinterList>('get_printers'),
  printCards: (orderIds: string[], force: boolean) => invoke<PrintCardsResult>('print_cards', { orderIds, force }),
  getSettings: () => invoke<Settings>('get_settings'),
  updateSettings: (patch: SettingsPatch) => invoke<Settings>('update_settings', { patch }),
  checkFolder: () => invoke<FolderCheckResult>('check_folder'),
  getAppVersion: () => invoke<string>('get_app_version'),
}
