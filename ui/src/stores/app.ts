import { defineStore } from 'pinia'
import { api } from '../bridge/api'
import { errorMessage, log, LogLevel } from '../bridge'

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

// One line in the program's log once the page shows what the program told it.
export async function reportShown(text: string): Promise<void> {
  await log(LogLevel.Info, `interface shown: ${text}`).catch(() => {})
}
