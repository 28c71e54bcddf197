import { defineStore } from 'pinia'
import { api } from '../bridge/api'
import { errorMessage } from '../bridge'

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
