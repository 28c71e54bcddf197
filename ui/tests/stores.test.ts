// The stores against the scripted double of the core: what each action sends,
// what it keeps, and the overlaps a fast user or a busy core produce.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

// The page's document and colour-scheme query, as far as the theme logic uses them.
const page = vi.hoisted(() => {
  const classes = new Set<string>()
  const listeners: (() => void)[] = []
  const query = {
    matches: false,
    addEventListener: (_: string, fn: () => void) => listeners.push(fn),
  }
  const g = globalThis as Record<string, unknown>
  // Just enough of a browser page for the router's in-memory history.
  g.window = { matchMedia: () => query }
  g.history = { state: null }
  g.document = {
    createElement: () => ({}),
    querySelector: () => null,
    documentElement: { classList: { toggle: (c: string, on: boolean) => (on ? classes.add(c) : classes.delete(c)) } },
  }
  return {
    classes,
    listeners,
    setSystemDark(dark: boolean) {
      query.matches = dark
      for (const fn of listeners) fn()
    },
  }
})

import { createPinia, setActivePinia } from 'pinia'
import { createMemoryHistory, type Router } from 'vue-router'
import { registeredCallbacks, useTransport } from '../src/bridge'
import type { OrderListItem, QueueItem, Settings } from '../src/bridge/models'
import { createScriptedTransport, ScriptedRejection, type ScriptedTransport } from '../src/bridge/scriptedTransport'
import { i18n } from '../src/i18n'
import { createAppRouter } from '../src/router'
import { registerListeners } from '../src/events'
import { useAuthStore } from '../src/stores/auth'
import { useDownloadsStore } from '../src/stores/downloads'
import { useOrdersStore } from '../src/stores/orders'
import { useSettingsStore } from '../src/stores/settings'
import { useUiStore } from '../src/stores/ui'
import { useUpdaterStore } from '../src/stores/updater'

const Screen = { render: () => null }
const testRoutes = [
  { path: '/login', name: 'login', component: Screen },
  {
    path: '/',
    component: Screen,
    children: [
      { path: '', name: 'orders', component: Screen },
      { path: 'settings', name: 'settings', component: Screen },
    ],
  },
]

const SETTINGS: Settings = {
  downloadFolder: null,
  autoDownload: false,
  autoExtract: true,
  deleteZipAfterExtract: false,
  concurrency: 3,
  theme: 'system',
  locale: 'system',
  selectedLicenses: [],
  printerName: null,
  printingEnabled: false,
  autoPrint: false,
}
const SESSION = { userId: 7, licenses: [1], expires: null }

function order(id: string): OrderListItem {
  return {
    id, name: `Order ${id}`, createdAt: '2024-05-01 10:00:00', status: 'paid', size: 100, totalPhotos: 3,
    downloadedAt: null, licenseId: null, licenseName: null, carts: [0], files: [], downloadState: 'none',
    cardPrintedAt: null, expired: false,
  }
}

function item(orderId: string, cart: number, status: string): QueueItem {
  return { orderId, orderName: orderId, cart, status, bytesDone: 0, bytesTotal: null }
}

// An answer the test releases when it wants.
function deferred<T>() {
  let resolve!: (v: T) => void
  let reject!: (e: unknown) => void
  const promise = new Promise<T>((res, rej) => ((resolve = res), (reject = rej)))
  return { promise, resolve, reject }
}

const flush = () => new Promise((r) => setTimeout(r, 0))
const rejectWith = (value: unknown) => () => {
  throw new ScriptedRejection(value)
}

let host: ScriptedTransport
let router: Router
const sent = (cmd: string) => host.calls.filter((c) => c.cmd === cmd)

beforeEach(async () => {
  vi.useRealTimers()
  host = createScriptedTransport({
    list_orders: () => ({ orders: [order('a')], total: 1 }),
    get_order_statuses: () => [{ key: 'paid', value: 'Opłacone' }],
    get_licenses: () => [{ id: '1', name: 'Studio' }],
    get_settings: () => SETTINGS,
    update_settings: (args) => ({ ...SETTINGS, ...(args.patch as object) }),
    get_queue_state: () => ({ items: [], active: 0, paused: false }),
    sync_now: () => null,
    logout: () => null,
    restore_session: () => null,
  })
  useTransport(host)
  setActivePinia(createPinia())
  router = createAppRouter(createMemoryHistory(), testRoutes)
  i18n.global.locale.value = 'en'
  page.classes.clear()
})

afterEach(() => {
  vi.useRealTimers()
})

describe('auth', () => {
  it.each([
    ['a saved session', () => SESSION, SESSION, null],
    ['no valid session', () => null, null, null],
    ['a failure', rejectWith({ code: 'http', message: 'Błąd połączenia: timeout' }), null, 'Błąd połączenia: timeout'],
  ])('restore with %s', async (_, answer, session, error) => {
    host.on('restore_session', answer)
    const auth = useAuthStore()
    await Promise.all([auth.restore(), auth.restore()])
    expect(sent('restore_session')).toHaveLength(1)
    expect(auth.session).toEqual(session)
    expect(auth.loginError).toBe(error)
    expect(auth.restoring).toBe(false)
  })

  it('login keeps the session, reloads the settings and opens "/"', async () => {
    host.on('login', () => SESSION)
    host.on('get_settings', () => ({ ...SETTINGS, locale: 'pl', theme: 'dark' }))
    await router.push('/login')
    const auth = useAuthStore()
    await auth.login('lab@example.com', ' ')
    expect(sent('login')[0].args).toEqual({ login: 'lab@example.com', password: ' ' })
    const commands = host.calls.map((c) => c.cmd).filter((cmd) => !cmd.startsWith('plugin:'))
    expect(commands).toEqual(['restore_session', 'login', 'get_settings', 'list_orders'].slice(0, 3))
    // Each screen the router settled on is written to the program's log.
    expect(sent('plugin:log|log').map((c) => c.args.message)).toEqual(['page route: /login', 'page route: /'])
    expect(router.currentRoute.value.name).toBe('orders')
    expect([auth.loggingIn, auth.loginError, i18n.global.locale.value, page.classes.has('dark')]).toEqual([false, null, 'pl', true])
  })

  it.each([
    ['the login', 'login', { session: null, error: 'Nieprawidłowy login lub hasło' }],
    ['the settings after it', 'get_settings', { session: SESSION, error: 'Nieprawidłowy login lub hasło' }],
  ])('a failure of %s shows its text and stays on the login screen', async (_, failing, outcome) => {
    host.on('login', () => SESSION)
    host.on(failing, rejectWith({ code: 'api', message: 'Nieprawidłowy login lub hasło' }))
    await router.push('/login')
    const auth = useAuthStore()
    await auth.login('lab@example.com', 'x')
    expect({ session: auth.session, error: auth.loginError }).toEqual(outcome)
    expect(auth.loggingIn).toBe(false)
    expect(router.currentRoute.value.name).toBe('login')
  })

  // The next account must not see the previous one's orders or act on its selection.
  async function signedInWithData() {
    host.on('restore_session', () => SESSION)
    await router.push('/')
    const orders = useOrdersStore()
    const downloads = useDownloadsStore()
    await orders.setPage(1)
    orders.toggleSelect('a')
    downloads.onProgress({ orderId: 'a', cart: 0, bytesDone: 1, bytesTotal: 2, speedBps: 100 })
    return { auth: useAuthStore(), orders, downloads }
  }

  it.each([
    ['logout', async (auth: ReturnType<typeof useAuthStore>) => auth.logout()],
    ['an expired session', async (auth: ReturnType<typeof useAuthStore>) => auth.onSessionExpired()],
  ])('%s clears the order page, the selection and the transfer figures', async (_, leave) => {
    const { auth, orders, downloads } = await signedInWithData()
    const late = deferred<unknown>()
    host.on('list_orders', () => late.promise)
    const pending = orders.fetchPage()
    await leave(auth)
    late.resolve({ orders: [order('old')], total: 1 })
    await pending
    await flush()
    expect(auth.session).toBeNull()
    expect([orders.orders, orders.total, orders.selection.size, orders.loading]).toEqual([[], 0, 0, false])
    expect(downloads.progress).toEqual({})
    expect(router.currentRoute.value.name).toBe('login')
  })

  it('a failed logout changes nothing', async () => {
    const { auth, orders } = await signedInWithData()
    host.on('logout', rejectWith('Command logout not found'))
    await expect(auth.logout()).rejects.toBe('Command logout not found')
    expect([auth.session, orders.selection.size, router.currentRoute.value.name]).toEqual([SESSION, 1, 'orders'])
  })

  it('"auth-expired" while signed in gives one toast however often it comes; signed out none', async () => {
    const auth = useAuthStore()
    auth.onSessionExpired()
    expect(useUiStore().toasts).toHaveLength(0)
    auth.session = SESSION
    auth.onSessionExpired()
    auth.onSessionExpired()
    expect(useUiStore().toasts.map((t) => [t.kind, t.message])).toEqual([
      ['error', 'Your session has expired. Please sign in again.'],
    ])
  })
})

describe('route guard', () => {
  it.each([
    [null, '/', 'login'],
    [null, '/settings', 'login'],
    [null, '/login', 'login'],
    [SESSION, '/', 'orders'],
    [SESSION, '/settings', 'settings'],
    [SESSION, '/login', 'orders'],
  ])('session %j, to %s: lands on %s', async (session, path, name) => {
    host.on('restore_session', () => session)
    await router.push(path)
    expect(router.currentRoute.value.name).toBe(name)
    await router.push(path)
    expect(sent('restore_session')).toHaveLength(1)
  })
})

describe('orders', () => {
  it('asks for the page with the filters; an empty search is sent as none', async () => {
    const orders = useOrdersStore()
    orders.filters.status = 'paid'
    orders.filters.onlyNotDownloaded = true
    await orders.fetchPage()
    orders.filters.search = '100%'
    await orders.applyFilters()
    expect(sent('list_orders').map((c) => c.args.params)).toEqual([
      { page: 1, pageSize: 10, status: 'paid', licenseId: null, search: null, onlyNotDownloaded: true },
      { page: 1, pageSize: 10, status: 'paid', licenseId: null, search: '100%', onlyNotDownloaded: true },
    ])
  })

  it.each([
    ['the older answer arrives last', [1, 0]],
    ['the answers arrive in order', [0, 1]],
  ])('overlapping page requests: only the newest answer shows, loading follows it (%s)', async (_, order_) => {
    const answers = [deferred<unknown>(), deferred<unknown>()]
    let n = 0
    host.on('list_orders', () => answers[n++].promise)
    const orders = useOrdersStore()
    const first = orders.fetchPage()
    const second = orders.fetchPage()
    await flush()
    const results = [{ orders: [order('old')], total: 30 }, { orders: [order('new')], total: 1 }]
    for (const i of order_) {
      answers[i].resolve(results[i])
      await flush()
      expect(orders.loading, `after answer ${i}`).toBe(!order_.slice(0, order_.indexOf(i) + 1).includes(1))
    }
    await Promise.all([first, second])
    expect(orders.orders.map((o) => o.id)).toEqual(['new'])
    expect(orders.total).toBe(1)
  })

  it('a failed request keeps the page; a failed older one leaves the newer loading', async () => {
    const orders = useOrdersStore()
    await orders.fetchPage()
    const older = deferred<unknown>()
    const newer = deferred<unknown>()
    const answers = [older, newer]
    host.on('list_orders', () => answers.shift()!.promise)
    const a = orders.fetchPage()
    const b = orders.fetchPage()
    await flush()
    older.reject(new ScriptedRejection({ code: 'db', message: 'Błąd bazy danych: locked' }))
    await expect(a).rejects.toEqual({ code: 'db', message: 'Błąd bazy danych: locked' })
    expect(orders.loading).toBe(true)
    newer.reject(new ScriptedRejection({ code: 'db', message: 'x' }))
    await expect(b).rejects.toBeTruthy()
    expect([orders.loading, orders.orders.map((o) => o.id)]).toEqual([false, ['a']])
  })

  it.each([
    [0, 25, 1],
    [99, 25, 3],
    [2, 0, 1],
    [3, 30, 3],
    [4, 30, 3],
  ])('setPage(%i) with %i orders goes to page %i', async (wanted, total, landed) => {
    const orders = useOrdersStore()
    orders.total = total
    host.on('list_orders', () => ({ orders: [], total }))
    await orders.setPage(wanted)
    expect(orders.page).toBe(landed)
    expect(orders.pageCount).toBe(Math.max(1, Math.ceil(total / 10)))
  })

  it.each([
    [0, 1, { toasts: 0, hint: false }],
    [3, 1, { toasts: 1, hint: false }],
    [3, 2, { toasts: 1, hint: true }],
  ])('"orders-updated" with %i new on page %i', async (newCount, pageNo, expected) => {
    const orders = useOrdersStore()
    orders.page = pageNo
    orders.total = 30
    await orders.onOrdersUpdated({ newCount, changedIds: [] })
    expect({ toasts: useUiStore().toasts.length, hint: orders.newOrdersHint }).toEqual(expected)
    expect(sent('list_orders')).toHaveLength(1)
    if (newCount) expect(useUiStore().toasts[0].message).toBe('New orders: 3')
  })

  it('the pill survives new filters and goes with page 1', async () => {
    const orders = useOrdersStore()
    orders.newOrdersHint = true
    await orders.applyFilters()
    expect(orders.newOrdersHint).toBe(true)
    await orders.setPage(1)
    expect(orders.newOrdersHint).toBe(false)
  })

  it('two manual syncs within two minutes send one "sync_now"; the cooldown outlives a failure', async () => {
    vi.useFakeTimers({ toFake: ['Date'] })
    vi.setSystemTime(1_000_000)
    const orders = useOrdersStore()
    host.on('sync_now', rejectWith({ code: 'other', message: 'x' }))
    await expect(orders.syncNow()).rejects.toBeTruthy()
    vi.setSystemTime(1_000_000 + 119_999)
    await orders.syncNow()
    expect(sent('sync_now')).toHaveLength(1)
    expect(orders.manualSyncDisabledUntil).toBe(1_120_000)
    host.on('sync_now', () => null)
    vi.setSystemTime(1_120_000)
    await orders.syncNow()
    expect(sent('sync_now')).toHaveLength(2)
  })

  it('init loads the page first, then the choices; their failures leave the old lists', async () => {
    const orders = useOrdersStore()
    await orders.init()
    await flush()
    expect([orders.statuses, orders.licenses]).toEqual([[{ key: 'paid', value: 'Opłacone' }], [{ id: '1', name: 'Studio' }]])
    expect(orders.statusLabel('paid')).toBe('Opłacone')
    expect(orders.statusLabel('shipped_by_drone')).toBe('shipped_by_drone')
    host.on('get_order_statuses', rejectWith({ code: 'http', message: 'x' }))
    host.on('get_licenses', rejectWith({ code: 'http', message: 'x' }))
    await orders.init()
    await flush()
    expect(orders.statuses).toHaveLength(1)
    expect(orders.licenses).toHaveLength(1)
    host.on('list_orders', rejectWith({ code: 'db', message: 'x' }))
    const before = host.calls.length
    await expect(orders.init()).rejects.toBeTruthy()
    expect(host.calls.slice(before).map((c) => c.cmd)).toEqual(['list_orders'])
  })

  it('selection: toggle, add and remove many, clear', () => {
    const orders = useOrdersStore()
    orders.toggleSelect('a')
    orders.selectMany(['b', 'c'], true)
    orders.toggleSelect('a')
    expect([...orders.selection]).toEqual(['b', 'c'])
    orders.selectMany(['c', 'x'], false)
    expect([...orders.selection]).toEqual(['b'])
    orders.clearSelection()
    expect(orders.selection.size).toBe(0)
  })
})

describe('downloads', () => {
  const figures = (orderId: string, cart: number, speedBps: number) => ({
    orderId, cart, bytesDone: 10, bytesTotal: null, speedBps,
  })

  it('figures arrive per file and go when the file completes or fails', async () => {
    const d = useDownloadsStore()
    d.onProgress(figures('a', 0, 100))
    d.onProgress(figures('a', 2, 50))
    d.onProgress(figures('a', 2, 70))
    expect(d.totalSpeed).toBe(170)
    d.onDownloadCompleted({ orderId: 'a', cart: 0, path: '/x.zip' })
    expect(Object.keys(d.progress)).toEqual(['a:2'])
    d.onDownloadFailed({ orderId: 'a', cart: 2 })
    expect(d.totalSpeed).toBe(0)
    await flush()
    expect(sent('list_orders')).toHaveLength(2)
  })

  it('a file the queue no longer lists as downloading (cancelled) loses its figures', () => {
    const d = useDownloadsStore()
    d.onProgress(figures('a', 0, 100))
    d.onProgress(figures('b', 1, 200))
    d.onQueueUpdated({ items: [item('a', 0, 'downloading'), item('b', 1, 'canceled')], active: 1, paused: false })
    expect(Object.keys(d.progress)).toEqual(['a:0'])
    expect(d.totalSpeed).toBe(100)
    d.onQueueUpdated({ items: [], active: 0, paused: false })
    expect(d.progress).toEqual({})
  })

  it('getters follow the queue', () => {
    const d = useDownloadsStore()
    expect([d.activeCount, d.queuedCount, d.hasActivity]).toEqual([0, 0, false])
    d.onQueueUpdated({
      items: [item('a', 0, 'downloading'), item('b', 0, 'queued'), item('c', 0, 'queued'), item('d', 0, 'throttled')],
      active: 1,
      paused: false,
    })
    expect([d.activeCount, d.queuedCount, d.hasActivity]).toEqual([1, 2, true])
  })

  it('enqueue answers the result and refreshes the page; a failure refreshes nothing', async () => {
    const result = { enqueued: ['a'], skippedDownloaded: [], skippedActive: ['b'] }
    host.on('enqueue_downloads', () => result)
    const d = useDownloadsStore()
    await expect(d.enqueue(['a', 'b'])).resolves.toEqual(result)
    expect(sent('enqueue_downloads')[0].args).toEqual({ orderIds: ['a', 'b'], force: false })
    await flush()
    expect(sent('list_orders')).toHaveLength(1)
    host.on('enqueue_downloads', rejectWith({ code: 'db', message: 'x' }))
    await expect(d.enqueue(['a'], true)).rejects.toEqual({ code: 'db', message: 'x' })
    await flush()
    expect(sent('list_orders')).toHaveLength(1)
  })
})

describe('settings', () => {
  it('load applies theme and language; the system scheme is followed from then on, by one listener', async () => {
    const s = useSettingsStore()
    expect(s.theme).toBe('system')
    page.setSystemDark(true)
    expect(page.classes.has('dark')).toBe(false) // light until the settings are read
    host.on('get_settings', () => ({ ...SETTINGS, theme: 'system', locale: 'pl' }))
    await s.load()
    await s.load()
    expect([page.classes.has('dark'), i18n.global.locale.value]).toEqual([true, 'pl'])
    expect(page.listeners).toHaveLength(1)
    page.setSystemDark(false)
    expect(page.classes.has('dark')).toBe(false)
    await s.update({ theme: 'light' })
    page.setSystemDark(true)
    expect(page.classes.has('dark')).toBe(false)
    await s.update({ theme: 'dark' })
    expect(page.classes.has('dark')).toBe(true)
  })

  it('a failed load changes nothing', async () => {
    host.on('get_settings', rejectWith({ code: 'other', message: 'x' }))
    const s = useSettingsStore()
    await expect(s.load()).rejects.toBeTruthy()
    expect([s.settings, s.theme, i18n.global.locale.value, page.classes.has('dark')]).toEqual([null, 'system', 'en', false])
  })

  it.each([
    ['concurrency', { concurrency: 2 }, []],
    ['all licences', { selectedLicenses: [] }, ['list_orders']],
    ['the language', { locale: 'pl' }, ['list_orders', 'get_order_statuses', 'get_licenses']],
  ])('a patch of %s stores the answer and refreshes what depends on it', async (_, patch, after) => {
    const s = useSettingsStore()
    await s.update(patch)
    await flush()
    expect(host.calls.map((c) => c.cmd)).toEqual(['update_settings', ...after])
    expect(s.settings).toEqual({ ...SETTINGS, ...patch })
  })

  it('patches run one at a time; one made from the current settings sees the answer before it', async () => {
    // The core answers each patch on the settings it holds.
    let stored = { ...SETTINGS, selectedLicenses: ['1', '2', '3'] }
    const gates: ReturnType<typeof deferred<void>>[] = []
    host.on('update_settings', async (args) => {
      if ('concurrency' in (args.patch as object)) throw new ScriptedRejection({ code: 'other', message: 'Nieprawidłowe ustawienia.' })
      const gate = deferred<void>()
      gates.push(gate)
      await gate.promise
      stored = { ...stored, ...(args.patch as Partial<Settings>) }
      return stored
    })
    const s = useSettingsStore()
    s.settings = stored
    const untick = (id: string) => (current: Settings | null) => ({
      selectedLicenses: (current?.selectedLicenses ?? []).filter((l) => l !== id),
    })
    const first = s.update(untick('1'))
    const second = s.update(untick('2'))
    const failing = s.update({ concurrency: 9 })
    await flush()
    expect(gates).toHaveLength(1) // the second waits for the first's answer
    gates[0].resolve()
    await flush()
    expect(gates).toHaveLength(2)
    gates[1].resolve()
    await Promise.all([first, second])
    await expect(failing).rejects.toEqual({ code: 'other', message: 'Nieprawidłowe ustawienia.' })
    expect(s.settings?.selectedLicenses).toEqual(['3'])
    expect(sent('update_settings').map((c) => c.args.patch)).toEqual([
      { selectedLicenses: ['2', '3'] },
      { selectedLicenses: ['3'] },
      { concurrency: 9 },
    ])
    host.on('update_settings', (args) => ({ ...stored, ...(args.patch as object) }))
    await expect(s.update({ autoPrint: true })).resolves.toMatchObject({ autoPrint: true })
    await expect(s.update(() => null)).resolves.toBeNull()
    expect(sent('update_settings')).toHaveLength(4)
  })
})

describe('events', () => {
  it('the queue first, then one listen request per event, in order', async () => {
    await registerListeners()
    const cmds = host.calls.map((c) => c.cmd)
    expect(cmds[0]).toBe('get_queue_state')
    expect(host.calls.slice(1).map((c) => c.args.event)).toEqual([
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
    ])
  })

  it('a refused listen request fails the wiring; the others keep working', async () => {
    const real = host.call.bind(host)
    host.call = async (cmd, args) =>
      cmd === 'plugin:event|listen' && args.event === 'print-failed' ? { err: 'Command plugin:event|listen not allowed by ACL' } : real(cmd, args)
    await expect(registerListeners()).rejects.toBe('Command plugin:event|listen not allowed by ACL')
    host.emit('sync-status', { state: 'syncing' })
    expect(useOrdersStore().sync).toEqual({ state: 'syncing' })
  })

  it('each event reaches its store', async () => {
    await registerListeners()
    const orders = useOrdersStore()
    const downloads = useDownloadsStore()
    const ui = useUiStore()
    host.emit('sync-status', { state: 'idle', lastSyncAt: '2024-05-01 10:00:00', nextSyncAt: 1714557720 })
    host.emit('queue-updated', { items: [item('a', 0, 'downloading')], active: 1, paused: false })
    host.emit('download-progress', { orderId: 'a', cart: 0, bytesDone: 5, bytesTotal: 10, speedBps: 9 })
    host.emit('folder-status', { available: true, path: '/d' })
    host.emit('folder-status', { available: false, path: '/d' })
    host.emit('print-completed', { orderId: 'a', orderName: '<b>A</b> {count}' })
    host.emit('print-failed', { orderId: 'a', orderName: 'A', message: 'Błąd pliku: @' })
    host.emit('download-started', { orderId: 'a', cart: 0 })
    await flush()
    expect(orders.sync.nextSyncAt).toBe(1714557720)
    expect(downloads.totalSpeed).toBe(9)
    expect(ui.toasts.map((t) => [t.kind, t.message])).toEqual([
      ['error', "This folder can't be reached — make sure the drive is connected."],
      ['success', 'Card <b>A</b> {count} sent to the printer.'],
      ['error', "Couldn't print card A: Błąd pliku: @"],
    ])
    expect(sent('list_orders')).toHaveLength(1)
    host.emit('download-completed', { orderId: 'a', cart: 0, path: '/x' })
    host.emit('extract-completed', { orderId: 'a', cart: 0, path: '/x' })
    host.emit('orders-updated', { newCount: 0, changedIds: [] })
    await flush()
    expect(sent('list_orders')).toHaveLength(4)
    useAuthStore().session = SESSION
    host.emit('auth-expired', {})
    await flush()
    expect(useAuthStore().session).toBeNull()
  })
})

describe('toasts', () => {
  it('each lives its lifetime or until closed; ids are never reused', () => {
    vi.useFakeTimers()
    const ui = useUiStore()
    ui.toast('info', 'one')
    ui.toast('error', 'two', 1000)
    const [first, second] = ui.toasts.map((t) => t.id)
    expect(second).toBe(first + 1)
    vi.advanceTimersByTime(1000)
    expect(ui.toasts.map((t) => t.message)).toEqual(['one'])
    ui.dismiss(first)
    ui.dismiss(first)
    expect(ui.toasts).toEqual([])
    ui.toast('success', 'three')
    expect(ui.toasts[0].id).toBe(second + 1)
    vi.advanceTimersByTime(5000)
    expect(ui.toasts).toEqual([])
  })
})

describe('updater', () => {
  it.each([
    ['refused before any message', () => Promise.reject(new ScriptedRejection('updater: no such pending update'))],
    ['failed after its first message', async (args: Record<string, unknown>) => {
      const id = Number(String(args.onEvent).split(':')[1])
      host.push({ kind: 'channel', id, index: 0, message: { event: 'Started', data: { contentLength: 10 } } })
      throw new ScriptedRejection('download failed')
    }],
  ])('an install %s releases its progress channel', async (_name, install) => {
    host.on('plugin:updater|check', () => ({ rid: 1, version: '3.2.0', currentVersion: '3.1.1', date: null, body: '', rawJson: {} }))
    host.on('plugin:updater|download_and_install', install)
    host.on('plugin:log|log', () => null)
    const updater = useUpdaterStore()
    await updater.checkForUpdates(true)
    const before = registeredCallbacks()
    await updater.install()
    expect(sent('plugin:updater|download_and_install')).toHaveLength(1)
    expect(updater.installing).toBe(false)
    expect(registeredCallbacks()).toBe(before)
    expect(updater.update?.version).toBe('3.2.0')
  })
})
