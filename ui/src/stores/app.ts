import { defineStore } from 'pinia'
import { api } from '../bridge/api'
import { errorMessage, invoke, listen, log, LogLevel } from '../bridge'

// Facts about the program the page shows before the screens exist.
export const useAppStore = defineStore('app', {
  state: () => ({ version: null as string | null, error: null as string | null }),
  actions: {
    async loadVersion() {
      try {
        this.version = await api.getAppVersion()
        this.error = null
      } catch (e) {
        this.error = errorMessage(e)
      }
    },
  },
})

// Sends one event through the shell to this page and waits for it: the road
// every event of the program takes.
async function eventsReachThePage(): Promise<boolean> {
  let arrived!: () => void
  const received = new Promise<void>((resolve) => (arrived = resolve))
  const unlisten = await listen('interface-check', () => arrived())
  try {
    await invoke('plugin:event|emit', { event: 'interface-check', payload: null })
    const timeout = new Promise<'late'>((resolve) => setTimeout(() => resolve('late'), 5000))
    return (await Promise.race([received, timeout])) !== 'late'
  } finally {
    await unlisten()
  }
}

// One line in the program's log once the page shows what the program told it.
export async function reportShown(text: string): Promise<void> {
  const events = await eventsReachThePage().catch(() => false)
  await log(LogLevel.Info, `interface shown: ${text} (events: ${events ? 'ok' : 'not delivered'})`).catch(() => {})
}
