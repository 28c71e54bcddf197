import type { Envelope, EventRecord, PushMessage, Transport } from './types'

// A scripted double for tests and for the development server without a host:
// each command answers from a handler given by the test; events are pushed by
// the test through `emit`. Listen/unlisten are handled here like the shell does.
export type ScriptedHandler = (args: Record<string, unknown>) => unknown | Promise<unknown>

export class ScriptedRejection {
  constructor(public readonly value: unknown) {}
}

export interface ScriptedTransport extends Transport {
  readonly calls: { cmd: string; args: Record<string, unknown> }[]
  on(cmd: string, handler: ScriptedHandler): void
  emit(event: string, payload: unknown): void
  push(msg: PushMessage): void
}

export function createScriptedTransport(handlers: Record<string, ScriptedHandler> = {}): ScriptedTransport {
  const table = new Map(Object.entries(handlers))
  const listeners = new Map<string, Set<number>>()
  const calls: { cmd: string; args: Record<string, unknown> }[] = []
  let sink: ((msg: PushMessage) => void) | null = null
  let nextEventId = 1

  const listen = (args: Record<string, unknown>) => {
    const event = String(args.event)
    const set = listeners.get(event) ?? new Set<number>()
    set.add(Number(args.handler))
    listeners.set(event, set)
    return Number(args.handler)
  }
  const unlisten = (args: Record<string, unknown>) => {
    listeners.get(String(args.event))?.delete(Number(args.eventId))
    return null
  }

  return {
    kind: 'scripted',
    calls,
    on(cmd, handler) {
      table.set(cmd, handler)
    },
    emit(event, payload) {
      const handlersOf = [...(listeners.get(event) ?? [])]
      if (handlersOf.length === 0 || !sink) return
      const record: EventRecord = { event, id: nextEventId++, payload }
      sink({ kind: 'event', handlers: handlersOf, record })
    },
    push(msg) {
      sink?.(msg)
    },
    async call(cmd, args): Promise<Envelope> {
      calls.push({ cmd, args })
      if (cmd === 'plugin:event|listen') return { ok: listen(args) }
      if (cmd === 'plugin:event|unlisten') return { ok: unlisten(args) }
      const handler = table.get(cmd)
      if (!handler) return { err: `Command ${cmd} not found` }
      try {
        return { ok: (await handler(args)) ?? null }
      } catch (e) {
        return { err: e instanceof ScriptedRejection ? e.value : String(e) }
      }
    },
    connect(s) {
      sink = s
    },
  }
}
