// What one host (the desktop shell, the loopback test host, a scripted double)
// has to offer the page: a request/answer call and a stream of pushed messages.

// The answer of one call as every host sends it: exactly one of the two.
export type Envelope = { ok: unknown } | { err: unknown }

export interface EventRecord<T = unknown> {
  event: string
  id: number
  payload: T
}

// Messages the host pushes to the page without being asked.
export type PushMessage =
  // One event for the listed listener ids (each one registered by "plugin:event|listen").
  | { kind: 'event'; handlers: number[]; record: EventRecord }
  // One message of a channel; `index` counts from 0 per channel.
  | { kind: 'channel'; id: number; index: number; message: unknown }
  // The end of a channel after `index` messages.
  | { kind: 'channel-end'; id: number; index: number }

export interface Transport {
  readonly kind: 'shell' | 'loopback' | 'scripted'
  // Sends one call; resolves with the host's envelope. Rejects only when the
  // host could not be reached at all.
  call(cmd: string, args: Record<string, unknown>): Promise<Envelope>
  // Starts delivering pushed messages to `sink`; called once by the bridge.
  connect(sink: (msg: PushMessage) => void): void
}
