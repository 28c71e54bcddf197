// The page-side bridge against the scripted double: what goes to the host and
// what the page gets back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  Channel,
  describeError,
  error as logError,
  errorMessage,
  invoke,
  isAppError,
  listen,
  log,
  LogLevel,
  registeredCallbacks,
  useTransport,
  warn,
} from '../src/bridge'
import { api } from '../src/bridge/api'
import { createScriptedTransport, ScriptedRejection, type ScriptedTransport } from '../src/bridge/scriptedTransport'

let host: ScriptedTransport

beforeEach(() => {
  host = createScriptedTransport()
  useTransport(host)
})

describe('invoke', () => {
  it('resolves with the answer and rejects with the error value unchanged', async () => {
    host.on('get_app_version', () => '3.1.1')
    const appError = { code: 'throttled', message: 'Limit prób pobierania tego pliku został przekroczony.', retryAfter: 30 }
    host.on('sync_now', () => {
      throw new ScriptedRejection(appError)
    })
    await expect(invoke('get_app_version')).resolves.toBe('3.1.1')
    await expect(invoke('sync_now')).rejects.toEqual(appError)
    await expect(invoke('nope')).rejects.toBe('Command nope not found')
    expect(host.calls.map((c) => c.cmd)).toEqual(['get_app_version', 'sync_now', 'nope'])
    expect(host.calls[0].args).toEqual({})
  })

  it('the command table sends each command under its name with its keys', async () => {
    const seen: Record<string, unknown> = {}
    for (const cmd of ['cancel_download', 'enqueue_downloads', 'update_settings', 'login']) {
      host.on(cmd, (args) => {
        seen[cmd] = args
        return null
      })
    }
    await api.cancelDownload('o1')
    await api.enqueueDownloads(['a', 'b'], true)
    await api.updateSettings({ concurrency: 2 })
    await api.login('lab', 'secret')
    expect(seen).toEqual({
      cancel_download: { orderId: 'o1', cart: null },
      enqueue_downloads: { orderIds: ['a', 'b'], force: true },
      update_settings: { patch: { concurrency: 2 } },
      login: { login: 'lab', password: 'secret' },
    })
    // One wrapper per command the page uses (every command but fetch_summary_pdf).
    expect(Object.keys(api).sort()).toEqual([
      'cancelDownload', 'checkFolder', 'countPendingBacklog', 'enqueueBacklog', 'enqueueDownloads',
      'getAppVersion', 'getLicenses', 'getOrderStatuses', 'getPrinters', 'getQueueState', 'getSettings',
      'listOrders', 'login', 'logout', 'openDownloadFolder', 'openOrderFolder', 'openSummaryPdf', 'pauseQueue',
      'printCards', 'restoreSession', 'resumeQueue', 'retryFile', 'setOrderStatus', 'setOrdersStatus', 'syncNow',
      'updateSettings',
    ])
  })
})

describe('listen', () => {
  it('subscribes through the event feature and delivers event records until unlistened', async () => {
    const got: unknown[] = []
    const unlisten = await listen<{ active: number }>('queue-updated', (e) => got.push(e.payload))
    const request = host.calls.find((c) => c.cmd === 'plugin:event|listen')!
    expect(request.args).toMatchObject({ event: 'queue-updated', target: { kind: 'Any' } })
    expect(typeof request.args.handler).toBe('number')

    host.emit('queue-updated', { active: 1 })
    host.emit('sync-status', { state: 'idle' })
    await unlisten()
    host.emit('queue-updated', { active: 2 })
    expect(got).toEqual([{ active: 1 }])
    expect(host.calls.at(-1)?.cmd).toBe('plugin:event|unlisten')
  })

  it('a refused listen request rejects with the refusal and registers nothing', async () => {
    const refusal = 'Command plugin:event|listen not allowed by ACL'
    useTransport({
      kind: 'scripted',
      call: async () => ({ err: refusal }),
      connect: () => {},
    })
    await expect(listen('sync-status', () => {})).rejects.toBe(refusal)
  })
})

describe('a callback that throws', () => {
  // The test runs in Node: an uncaught error of the page arrives there.
  type Events = { on(e: string, f: (x: unknown) => void): void; off(e: string, f: (x: unknown) => void): void }
  const node = (globalThis as unknown as { process: Events }).process
  let uncaught: unknown[] = []
  const keep = (e: unknown) => uncaught.push(e)
  beforeEach(() => {
    uncaught = []
    node.on('uncaughtException', keep)
  })
  afterEach(() => {
    node.off('uncaughtException', keep)
  })

  it('does not keep the event from the callbacks after it, and its error is still reported', async () => {
    const got: string[] = []
    await listen('queue-updated', () => got.push('first'))
    await listen('queue-updated', () => {
      throw new Error('broken handler')
    })
    await listen('queue-updated', () => got.push('third'))
    host.emit('queue-updated', { active: 1 })
    expect(got).toEqual(['first', 'third'])
    await vi.waitFor(() => expect(uncaught).toHaveLength(1))
    expect((uncaught[0] as Error).message).toBe('broken handler')
  })
})

describe('Channel', () => {
  it('delivers messages in index order and ends after the last one', () => {
    const got: string[] = []
    const channel = new Channel<string>((m) => got.push(m))
    expect(JSON.stringify({ onEvent: channel })).toBe(`{"onEvent":"__CHANNEL__:${channel.id}"}`)
    host.push({ kind: 'channel', id: channel.id, index: 1, message: 'b' })
    expect(got).toEqual([])
    host.push({ kind: 'channel-end', id: channel.id, index: 3 })
    host.push({ kind: 'channel', id: channel.id, index: 0, message: 'a' })
    expect(got).toEqual(['a', 'b'])
    host.push({ kind: 'channel', id: channel.id, index: 2, message: 'c' })
    expect(got).toEqual(['a', 'b', 'c'])
    // Unregistered: nothing more arrives.
    host.push({ kind: 'channel', id: channel.id, index: 3, message: 'late' })
    expect(got).toEqual(['a', 'b', 'c'])
  })

  it('a channel whose end never comes is released when its caller closes it', () => {
    const before = registeredCallbacks()
    const got: string[] = []
    const channel = new Channel<string>((m) => got.push(m))
    expect(registeredCallbacks()).toBe(before + 1)
    host.push({ kind: 'channel', id: channel.id, index: 0, message: 'a' })
    channel.close()
    expect(registeredCallbacks()).toBe(before)
    host.push({ kind: 'channel', id: channel.id, index: 1, message: 'late' })
    expect(got).toEqual(['a'])
  })
})

describe('log lines', () => {
  // The line of the call that called this function.
  function lineOfCaller(): number {
    const frames = new Error().stack!.split('\n').filter((l) => l.includes('bridge.test.ts'))
    return Number(/:(\d+):\d+\)?$/.exec(frames[1])![1])
  }

  it('warn, error and log name their caller as the call site, not themselves', async () => {
    host.on('plugin:log|log', () => null)
    const lines: number[] = []
    lines.push(lineOfCaller()); await warn('w') // prettier-ignore
    lines.push(lineOfCaller()); await logError('e') // prettier-ignore
    lines.push(lineOfCaller()); await log(LogLevel.Info, 'i') // prettier-ignore
    const sent = host.calls.filter((c) => c.cmd === 'plugin:log|log').map((c) => c.args)
    expect(sent.map((a) => a.level)).toEqual([LogLevel.Warn, LogLevel.Error, LogLevel.Info])
    expect(sent.map((a) => a.line)).toEqual(lines)
    for (const a of sent) {
      expect(String(a.file)).toMatch(/bridge\.test\.ts$/)
      expect(String(a.location)).toMatch(/^webview:.*bridge\.test\.ts:\d+:\d+$/)
    }
  })
})

describe('error values', () => {
  it.each([
    [{ code: 'io', message: 'Błąd pliku: x' }, true, 'Błąd pliku: x'],
    ['Command x not found', false, 'Command x not found'],
    [{ message: 'no code' }, false, '[object Object]'],
    [null, false, 'null'],
  ])('%j', (value, appError, message) => {
    expect(isAppError(value)).toBe(appError)
    expect(errorMessage(value)).toBe(message)
  })

  it('describeError', () => {
    const circular: Record<string, unknown> = {}
    circular.self = circular
    expect(describeError(new Error('boom'))).toBe('boom')
    expect(describeError('text')).toBe('text')
    expect(describeError({ code: 'io' })).toBe('{"code":"io"}')
    expect(describeError(undefined)).toBe('undefined')
    expect(describeError(circular)).toBe('[object Object]')
  })
})
