// The page's bridge to its host: invoke a command, listen to events, write a
// log line, and receive a channel's messages. One transport per host (desktop
// shell, loopback test host, scripted double); everything above this module
// sees only these four operations.
import type { EventRecord, PushMessage, Transport } from './types'
import { createShellTransport } from './shellTransport'
import { createLoopbackTransport } from './loopbackTransport'
import { createScriptedTransport } from './scriptedTransport'

export type { EventRecord, Transport } from './types'
export { isAppError, errorMessage, describeError } from './errors'
export type { AppError } from './errors'

type Callback = (value: unknown) => void

let transport: Transport | null = null
const callbacks = new Map<number, Callback>()
let nextCallbackId = 1

function registerCallback(fn: Callback): number {
  const id = nextCallbackId++
  callbacks.set(id, fn)
  return id
}

// A callback that throws must not keep the event from the callbacks after
// it; its error is still reported as an uncaught error of the page.
function call(id: number, value: unknown): void {
  const fn = callbacks.get(id)
  if (!fn) return
  try {
    fn(value)
  } catch (e) {
    queueMicrotask(() => {
      throw e
    })
  }
}

function deliver(msg: PushMessage): void {
  if (msg.kind === 'event') {
    for (const id of msg.handlers) call(id, msg.record)
  } else {
    call(msg.id, msg)
  }
}

// How many callbacks the host can still reach (listeners and open channels).
export function registeredCallbacks(): number {
  return callbacks.size
}

// Picks the host: an explicit build setting wins; otherwise the page talks to
// the desktop shell when it is served from the shell's scheme, to the
// loopback test host when that host marked it (its entry sets the cookie
// `zv_host=loopback`), and to the scripted double anywhere else (a plain
// browser on the development server).
export function defaultTransport(): Transport {
  const host = import.meta.env.VITE_ZV_HOST
  if (host === 'loopback') {
    return createLoopbackTransport(import.meta.env.VITE_ZV_LOOPBACK_URL ?? window.location.origin)
  }
  if (host === 'shell' || (!host && window.location.protocol === 'zv:')) return createShellTransport()
  if (!host && servedByLoopbackHost()) return createLoopbackTransport(window.location.origin)
  return createScriptedTransport({ get_app_version: () => '3.1.1' })
}

function servedByLoopbackHost(): boolean {
  if (window.location.protocol !== 'http:' || window.location.hostname !== '127.0.0.1') return false
  return document.cookie.split(';').some((c) => c.trim() === 'zv_host=loopback')
}

// Installs the host; done once at start (tests install a scripted double).
export function useTransport(t: Transport): void {
  transport = t
  t.connect(deliver)
}

function current(): Transport {
  if (!transport) useTransport(defaultTransport())
  return transport!
}

// Calls one command with one JSON object of arguments. Resolves with its
// answer; rejects with its error value unchanged (the AppError object for the
// core's commands, a text for the shell's refusals).
export async function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const envelope = await current().call(cmd, args)
  if ('err' in envelope) throw envelope.err
  return envelope.ok as T
}

export type UnlistenFn = () => Promise<void>

// Subscribes to one event of the core; the callback receives the event record
// ({event, id, payload}).
export async function listen<T = unknown>(event: string, handler: (e: EventRecord<T>) => void): Promise<UnlistenFn> {
  const id = registerCallback((record) => handler(record as EventRecord<T>))
  let eventId: number
  try {
    eventId = await invoke<number>('plugin:event|listen', { event, target: { kind: 'Any' }, handler: id })
  } catch (e) {
    callbacks.delete(id)
    throw e
  }
  return async () => {
    callbacks.delete(id)
    await invoke('plugin:event|unlisten', { event, eventId })
  }
}

export enum LogLevel {
  Trace = 1,
  Debug = 2,
  Info = 3,
  Warn = 4,
  Error = 5,
}

type CallSite = { location: string; file?: string; line?: number }

const FRAME = [/^(?:(.*?)@)?(.*):(\d+):(\d+)$/, /^at (?:(.*?) \()?(.*):(\d+):(\d+)\)?$/]

// The function, file, line and column `depth` frames above the function that
// calls this one. Only frame lines count: V8 puts the error's own text first,
// WebKit does not.
function callSite(depth: number): CallSite {
  const frames = (new Error().stack ?? '')
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => FRAME.some((re) => re.test(l)))
  // [0] is this function, [1] its caller, [1 + depth] the one wanted.
  const frame = frames[1 + depth] ?? frames[frames.length - 1] ?? ''
  const m = FRAME.map((re) => re.exec(frame)).find(Boolean)
  if (!m) return { location: 'webview' }
  return { location: `webview:${m[1] || '<anonymous>'}@${m[2]}:${m[3]}:${m[4]}`, file: m[2], line: Number(m[3]) }
}

function send(level: LogLevel, message: string, site: CallSite): Promise<void> {
  return invoke<void>('plugin:log|log', { level, message, location: site.location, file: site.file, line: site.line })
}

// Writes one line into the program's log, naming the caller as its call
// site. Each entry point reads the stack itself, before any other call, so
// neither a wrapper nor a tail call between them and the caller shifts it.
export function log(level: LogLevel, message: string): Promise<void> {
  const site = callSite(1)
  return send(level, message, site)
}
export function warn(message: string): Promise<void> {
  const site = callSite(1)
  return send(LogLevel.Warn, message, site)
}
export function error(message: string): Promise<void> {
  const site = callSite(1)
  return send(LogLevel.Error, message, site)
}

// A stream of messages from the host for one call (install progress). Messages
// carry an index; one that arrives early waits for those before it, and the
// end mark unregisters the channel once every message up to it was delivered.
export class Channel<T = unknown> {
  readonly id: number
  onmessage: (message: T) => void = () => {}
  private next = 0
  private held = new Map<number, T>()
  private endAt: number | null = null

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage
    this.id = registerCallback((raw) => this.receive(raw as PushMessage))
  }

  private receive(msg: PushMessage): void {
    if (msg.kind === 'channel-end') this.endAt = msg.index
    else if (msg.kind === 'channel') this.held.set(msg.index, msg.message as T)
    while (this.held.has(this.next)) {
      const m = this.held.get(this.next)!
      this.held.delete(this.next)
      this.next++
      this.onmessage(m)
    }
    if (this.endAt !== null && this.next >= this.endAt) this.close()
  }

  // Unregisters the channel. Its end mark does so by itself; a caller whose
  // call ended without one (a failed install) closes it, so the channel does
  // not stay registered for the rest of the run.
  close(): void {
    callbacks.delete(this.id)
  }

  // The form in which a channel travels as a command argument.
  toJSON(): string {
    return `__CHANNEL__:${this.id}`
  }
}
