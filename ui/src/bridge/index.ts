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

function deliver(msg: PushMessage): void {
  if (msg.kind === 'event') {
    for (const id of msg.handlers) callbacks.get(id)?.(msg.record)
  } else {
    callbacks.get(msg.id)?.(msg)
  }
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

// The caller's function, file, line and column, from the script's call stack.
function callSite(): { location: string; file?: string; line?: number } {
  const frames = (new Error().stack ?? '').split('\n').map((l) => l.trim()).filter(Boolean)
  // [0] is this function, [1] log(), [2] warn()/error(), [3] the caller
  const frame = frames[3] ?? frames[frames.length - 1] ?? ''
  const m = /^(?:(.*?)@)?(.*):(\d+):(\d+)$/.exec(frame) ?? /at (?:(.*?) \()?(.*):(\d+):(\d+)\)?$/.exec(frame)
  if (!m) return { location: 'webview' }
  return { location: `webview:${m[1] || '<anonymous>'}@${m[2]}:${m[3]}:${m[4]}`, file: m[2], line: Number(m[3]) }
}

// Writes one line into the program's log.
export async function log(level: LogLevel, message: string): Promise<void> {
  const site = callSite()
  await invoke('plugin:log|log', { level, message, location: site.location, file: site.file, line: site.line })
}
export const warn = (message: string) => log(LogLevel.Warn, message)
export const error = (message: string) => log(LogLevel.Error, message)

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
    if (this.endAt !== null && this.next >= this.endAt) callbacks.delete(this.id)
  }

  // The form in which a channel travels as a command argument.
  toJSON(): string {
    return `__CHANNEL__:${this.id}`
  }
}
