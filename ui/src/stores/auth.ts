import { defineStore } from 'pinia'
import { api } from '../bridge/api'
import { errorMessage } from '../bridge/errors'
import type { SessionInfo } from '../bridge/models'
import { t } from '../i18n'
import { replaceRoute } from '../lib/navigation'
import { useDownloadsStore } from './downloads'
import { useOrdersStore } from './orders'
import { useSettingsStore } from './settings'
import { useUiStore } from './ui'

// The restore that is under way; a second caller (the first navigation's guard
// while the start-up already began it) joins it instead of asking again.
let restoreRun: Promise<void> | null = null

// Whatever belonged to the account that is leaving: the next account must not
// see its orders or act on its selection.
function forgetAccountData(): void {
  useOrdersStore().forgetAccount()
  useDownloadsStore().forgetProgress()
}

export const useAuthStore = defineStore('auth', {
  state: () => ({
    session: null as SessionInfo | null,
    restoring: true,
    loggingIn: false,
    loginError: null as string | null,
  }),
  getters: {
    isAuthenticated: (state) => state.session !== null,
  },
  actions: {
    restore(): Promise<void> {
      restoreRun ??= (async () => {
        try {
          this.session = await api.restoreSession()
        } catch (e) {
          this.session = null
          this.loginError = errorMessage(e)
        } finally {
          this.restoring = false
          restoreRun = null
        }
      })()
      return restoreRun
    },

    async login(login: string, password: string): Promise<void> {
      this.loggingIn = true
      this.loginError = null
      // Whatever the last screen still wrote on its way out (a search typed
      // just before the session ended) is not the next person's.
      forgetAccountData()
      try {
        this.session = await api.login(login, password)
        await useSettingsStore().load()
        await replaceRoute('/')
      } catch (e) {
        this.loginError = errorMessage(e)
      } finally {
        this.loggingIn = false
      }
    },

    async logout(): Promise<void> {
      await api.logout()
      this.session = null
      forgetAccountData()
      await replaceRoute('/login')
    },

    onSessionExpired(): void {
      if (this.session === null) return
      this.session = null
      forgetAccountData()
      useUiStore().toast('error', t('auth.sessionExpired'))
      void replaceRoute('/login').catch(() => {})
    },
  },
})
