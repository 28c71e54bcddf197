import type { Envelope, PushMessage, Transport } from './types'

// The desktop shell: calls are POSTed to the program's own scheme (the shell
// answers only requests whose origin is the embedded page), pushed messages
// arrive through `window.__ZV_IPC__.push`, which the shell calls in the top
// frame only.
export const SHELL_IPC_URL = 'zv://localhost/__zv/ipc'

declare global {
  interface Window {
    __ZV_IPC__?: { push(msg: PushMessage): void }
  }
}

export function createShellTransport(ipcUrl = SHELL_IPC_URL): Transport {
  return {
    kind: 'shell',
    async call(cmd, args) {
      const response = await fetch(ipcUrl, {
        method: 'POST',
        // text/plain keeps the request simple (no pre-flight); the body is JSON.
        headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
        body: JSON.stringify({ cmd, args }),
      })
      if (!response.ok) {
        throw new Error(`bridge: ${cmd}: HTTP ${response.status} ${await response.text()}`)
      }
      return (await response.json()) as Envelope
    },
    connect(sink) {
      if (window.top !== window) return // only the top frame takes part
      Object.defineProperty(window, '__ZV_IPC__', {
        value: Object.freeze({ push: (msg: PushMessage) => sink(msg) }),
        writable: false,
        configurable: false,
      })
    },
  }
}
