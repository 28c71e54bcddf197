// The orders store against the scripted double of the core: what a new
// account starts from, a page beyond the last, and the page following the
// queue when a file starts, stops or leaves it.
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useTransport } from '../src/bridge'
import type { OrderListItem, QueueItem, QueueState } from '../src/bridge/models'
import { createScriptedTransport, type ScriptedTransport } from '../src/bridge/scriptedTransport'
import { useDownloadsStore } from '../src/stores/downloads'
import { useOrdersStore } from '../src/stores/orders'

let core: ScriptedTransport
let total = 23
// The orders the page showed when each page request was sent.
let shownAtRequest: number[] = []

const flush = () => new Promise((resolve) => setTimeout(resolve, 0))
const pagesAsked = () =>
  core.calls.filter((c) => c.cmd === 'list_orders').map((c) => (c.args.params as { page: number }).page)

beforeEach(() => {
  setActivePinia(createPinia())
  total = 23
  shownAtRequest = []
  core = createScriptedTransport({
    list_orders: (args) => {
      shownAtRequest.push(useOrdersStore().orders.length)
      const page = (args.params as { page: number }).page
      const count = Math.max(0, Math.min(10, total - (page - 1) * 10))
      return { orders: Array.from({ length: count }, (_, i) => ({ id: `${page}-${i}` })), total }
    },
  })
  useTransport(core)
})

describe('a new account', () => {
  it('starts from empty filters, sync status, choices, page and selection', () => {
    const orders = useOrdersStore()
    const fresh = JSON.parse(JSON.stringify(orders.$state))
    orders.filters = { status: 'new', search: 'Kowalski', onlyNotDownloaded: true }
    orders.sync = { state: 'error', error: 'x', lastSyncAt: '2024-05-01 10:00:00', nextSyncAt: 1 }
    orders.statuses = [{ key: 'new', value: 'Nowe' }]
    orders.licenses = [{ id: '101', name: 'A' } as never]
    orders.page = 3
    orders.total = 30
    orders.orders = [{ id: 'a' } as OrderListItem]
    orders.newOrdersHint = true
    orders.selection.add('a')
    orders.forgetAccount()
    const after = JSON.parse(JSON.stringify(orders.$state))
    // The sync cooldown guards the service, not the account.
    expect({ ...after, manualSyncDisabledUntil: 0 }).toEqual({ ...fresh, manualSyncDisabledUntil: 0 })
    expect(orders.selection.size).toBe(0)
  })
})

describe('a page beyond the last', () => {
  it.each([
    // [total, page shown, pill before, pages asked, page after, pill after]
    [23, 5, true, [5, 3], 3, true],
    [7, 3, true, [3, 1], 1, false],
    [7, 3, false, [3, 1], 1, false],
    [23, 2, true, [2], 2, true],
  ])('%i orders from page %i (pill %s)', async (count, from, pill, asked, to, pillAfter) => {
    total = count
    const orders = useOrdersStore()
    orders.orders = Array.from({ length: 10 }, (_, i) => ({ id: `old-${i}` }) as OrderListItem)
    orders.page = from
    orders.newOrdersHint = pill
    await orders.fetchPage()
    expect(pagesAsked()).toEqual(asked)
    // The old list stays until the corrected page is there: never an empty one.
    expect(shownAtRequest.every((n) => n === 10)).toBe(true)
    expect([orders.page, orders.newOrdersHint, orders.loading]).toEqual([to, pillAfter, false])
    expect(orders.orders[0].id).toBe(`${to}-0`)
  })

  it('a failed correction keeps the old list', async () => {
    total = 7
    const orders = useOrdersStore()
    orders.orders = [{ id: 'old' } as OrderListItem]
    orders.page = 3
    core.on('list_orders', (args) => {
      if ((args.params as { page: number }).page === 1) throw new Error('down')
      return { orders: [], total }
    })
    await expect(orders.fetchPage()).rejects.toBeTruthy()
    expect(orders.orders.map((o) => o.id)).toEqual(['old'])
    expect(orders.loading).toBe(false)
  })
})

describe('the page follows the queue', () => {
  const item = (orderId: string, cart: number, status: string, bytesDone = 0): QueueItem =>
    ({ orderId, orderName: orderId, cart, status, bytesDone }) as QueueItem
  const queue = (...items: QueueItem[]): QueueState => ({ items, active: 1, paused: false })

  it.each([
    // [before, after, page fetched again]
    ['a file of a shown order leaves the queue (cancelled)', queue(item('a', 0, 'downloading')), queue(), true],
    ['a file of a shown order starts', queue(item('a', 0, 'queued')), queue(item('a', 0, 'downloading')), true],
    ['a file of a shown order fails', queue(item('a', 0, 'downloading')), queue(item('a', 0, 'failed_retryable')), true],
    ['a file of a shown order joins the queue', queue(), queue(item('a', 1, 'queued')), true],
    ['only the figures of a shown order move', queue(item('a', 0, 'downloading', 5)), queue(item('a', 0, 'downloading', 9)), false],
    ['an order of another page leaves the queue', queue(item('z', 0, 'downloading')), queue(), false],
    ['the first queue of the run', null, queue(item('a', 0, 'downloading')), false],
  ])('%s', async (_, before, after, fetched) => {
    const orders = useOrdersStore()
    orders.orders = [{ id: 'a' } as OrderListItem, { id: 'b' } as OrderListItem]
    const downloads = useDownloadsStore()
    downloads.queue = before
    downloads.onQueueUpdated(after)
    await flush()
    expect(pagesAsked().length).toBe(fetched ? 1 : 0)
  })

  it.each([
    // [queue, figures kept]
    ['no queue known yet', null, true],
    ['the file is downloading', queue(item('a', 1, 'downloading')), true],
    ['the file left the queue (cancelled)', queue(), false],
    ['another cart of the order is downloading', queue(item('a', 0, 'downloading')), false],
    ['the file waits in the queue', queue(item('a', 1, 'queued')), false],
  ])('a transfer figure when %s', (_, state, kept) => {
    const downloads = useDownloadsStore()
    downloads.queue = state
    downloads.onProgress({ orderId: 'a', cart: 1, bytesDone: 5, bytesTotal: 10, speedBps: 3 })
    expect(Object.keys(downloads.progress)).toEqual(kept ? ['a:1'] : [])
  })
})
