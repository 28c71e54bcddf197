// A page beyond the last one moves onto the last page and is fetched once more.
import { beforeEach, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { useTransport } from '../src/bridge'
import { createScriptedTransport, type ScriptedTransport } from '../src/bridge/scriptedTransport'
import { useOrdersStore } from '../src/stores/orders'

let core: ScriptedTransport
const TOTAL = 23

beforeEach(() => {
  setActivePinia(createPinia())
  core = createScriptedTransport({
    list_orders: (args) => {
      const page = (args.params as { page: number }).page
      const count = Math.max(0, Math.min(10, TOTAL - (page - 1) * 10))
      return { orders: Array.from({ length: count }, (_, i) => ({ id: `${page}-${i}` })), total: TOTAL }
    },
  })
  useTransport(core)
})

it.each([
  // [page shown before, pages asked for, page after, orders shown]
  [5, [5, 3], 3, 3],
  [3, [3], 3, 3],
  [1, [1], 1, 10],
])('from page %i', async (from, asked, to, shown) => {
  const orders = useOrdersStore()
  orders.page = from
  await orders.fetchPage()
  expect(core.calls.filter((c) => c.cmd === 'list_orders').map((c) => (c.args.params as { page: number }).page)).toEqual(asked)
  expect([orders.page, orders.orders.length, orders.loading]).toEqual([to, shown, false])
})
