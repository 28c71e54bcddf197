import type { Envelope, PushMessage, Transport } from './types'

// The loopback test host: the same calls and pushed messages as the desktop
// shell, over plain HTTP on 127.0.0.1, so the real page can run in a real
// browser against the real core without GTK.
//   POST {base}/ipc           body {"cmd","args"} -> Envelope (JSON)
//   GET  {base}/ipc/events    server-sent events, each `data:` one PushMessage
export function createLoopbackTransport(base: string): Transport {
  const root = base.replace(/\/+$/, '')
  return {
    kind: 'loopback',
    async call(cmd, args) {
      const response = await fetch(`${root}/ipc`, {
        method: 'POST',
        headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
        body: JSON.stringify({ cmd, args }),
      })
      if (!response.ok) {
        throw new Error(`bridge: ${cmd}: HTTP ${response.status} ${await response.text()}`)
      }
      return (await response.json()) as Envelope
    },
    connect(sink) {
      const source = new EventSource(`${root}/ipc/events`)
      source.onmessage = (e) => sink(JSON.parse(e.data) as PushMessage)
    },
  }
}
