import { defineStore } from 'pinia'
import { api } from '../bridge/api'
import type {
  License,
  OrderListItem,
  OrderListParams,
  OrderStatusKv,
  OrdersUpdatedPayload,
  SyncStatusPayload,
} from '../bridge/models'
import { t } from '../i18n'
import { clampedPage } from '../lib/pager'
import { useUiStore } from './ui'

export const MANUAL_SYNC_COOLDOWN_MS = 120_000

export interface OrderFilters {
  status: string | null
  search: string
  onlyNotDownloaded: boolean
}

// Page requests overlap (events, the user, the settings all ask for the page);
// only the newest one's answer is applied and only its end clears `loading`,
// so an older answer never shows orders of other filters or another page.
let newestFetch = 0

export const useOrdersStore = defineStore('orders', {
  state: () => ({
    orders: [] as OrderListItem[],
    total: 0,
    page: 1,
    pageSize: 10,
    filters: { status: null, search: '', onlyNotDownloaded: false } as OrderFilters,
    selection: new Set<string>(),
    loading: false,
    statuses: [] as OrderStatusKv[],
    licenses: [] as License[],
    sync: { state: 'idle' } as SyncStatusPayload,
    manualSyncDisabledUntil: 0,
    newOrdersHint: false,
  }),
  getters: {
    pageCount: (state) => Math.max(1, Math.ceil(state.total / state.pageSize)),
    statusLabel: (state) => (key: string) => state.statuses.find((s) => s.key === key)?.value ?? key,
  },
  actions: {
    listParams(): OrderListParams {
      return {
        page: this.page,
        pageSize: this.pageSize,
        status: this.filters.status,
        licenseId: null,
        search: this.filters.search === '' ? null : this.filters.search,
        onlyNotDownloaded: this.filters.onlyNotDownloaded,
      }
    },

    async fetchPage(): Promise<void> {
      const request = ++newestFetch
      this.loading = true
      try {
        const answer = await api.listOrders(this.listParams())
        if (request === newestFetch) {
          // A page beyond the last one (fewer orders after a licence change or
          // a sync) moves onto the last page and is fetched once more, so the
          // list never shows "no orders" with no way back. Its empty answer is
          // not shown: the list keeps what it had until the last page is there.
          const last = clampedPage(answer, this.page, this.pageSize)
          if (last !== null) {
            this.page = last
            if (last === 1) this.newOrdersHint = false
            return await this.fetchPage()
          }
          this.orders = answer.orders
          this.total = answer.total
        }
      } finally {
        if (request === newestFetch) this.loading = false
      }
    },

    async init(): Promise<void> {
      await this.fetchPage()
      api.getOrderStatuses().then(
        (statuses) => (this.statuses = statuses),
        () => {},
      )
      api.getLicenses().then(
        (licenses) => (this.licenses = licenses),
        () => {},
      )
    },

    async setPage(page: number): Promise<void> {
      this.page = Math.min(Math.max(1, page), this.pageCount)
      if (this.page === 1) this.newOrdersHint = false
      await this.fetchPage()
    },

    async applyFilters(): Promise<void> {
      this.page = 1
      await this.fetchPage()
    },

    toggleSelect(id: string): void {
      if (this.selection.has(id)) this.selection.delete(id)
      else this.selection.add(id)
    },

    selectMany(ids: string[], add: boolean): void {
      for (const id of ids) {
        if (add) this.selection.add(id)
        else this.selection.delete(id)
      }
    },

    clearSelection(): void {
      this.selection.clear()
    },

    onSyncStatus(payload: SyncStatusPayload): void {
      this.sync = payload
    },

    async syncNow(): Promise<void> {
      const now = Date.now()
      if (now < this.manualSyncDisabledUntil) return
      this.manualSyncDisabledUntil = now + MANUAL_SYNC_COOLDOWN_MS
      await api.syncNow()
    },

    async onOrdersUpdated(payload: OrdersUpdatedPayload): Promise<void> {
      if (payload.newCount > 0) {
        if (this.page > 1) this.newOrdersHint = true
        useUiStore().toast('info', t('orders.newOrdersToast', { count: payload.newCount }))
      }
      await this.fetchPage()
    },

    // The account is gone (signed out or expired): everything bound to it
    // (its page, filters, selection, choices, licences and sync status) starts
    // empty for the next person, and any answer still on its way is dropped.
    // The manual-sync cooldown stays: it spares the service, whoever asks.
    forgetAccount(): void {
      newestFetch++
      this.orders = []
      this.total = 0
      this.page = 1
      this.filters = { status: null, search: '', onlyNotDownloaded: false }
      this.statuses = []
      this.licenses = []
      this.sync = { state: 'idle' }
      this.newOrdersHint = false
      this.loading = false
      this.selection.clear()
    },
  },
})
