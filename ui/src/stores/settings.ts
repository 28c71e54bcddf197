import { defineStore } from 'pinia'
import { api } from '../bridge/api'
import type { Settings, SettingsPatch } from '../bridge/models'
import { applyLocale } from '../i18n'
import { applyTheme, onSystemSchemeChange } from '../lib/theme'
import { useOrdersStore } from './orders'

// A patch, or a function that makes it from the settings as they are when its
// turn comes (a change that depends on the current value, such as ticking one
// licence, must see the result of the change before it). A function may answer
// null: nothing is sent.
export type PatchSource = SettingsPatch | ((current: Settings | null) => SettingsPatch | null)

// Loads and patches run one after another, each on the answer of the one
// before, so quick clicks never lose one another and an older answer never
// overwrites a newer one.
// A step with nothing before it starts at once, so the page's first
// "get_settings" leaves before anything started after it (the queue state).
let turn: Promise<unknown> | null = null
let waiting = 0

function inTurn<T>(step: () => Promise<T>): Promise<T> {
  const run = turn && waiting > 0 ? turn.then(step, step) : step()
  waiting++
  const done = run.catch(() => {}).finally(() => waiting--)
  turn = done
  return run
}

let followingSystemScheme = false

export const useSettingsStore = defineStore('settings', {
  state: () => ({
    settings: null as Settings | null,
  }),
  getters: {
    theme: (state): string => state.settings?.theme ?? 'system',
  },
  actions: {
    async load(): Promise<void> {
      const settings = await inTurn(async () => (this.settings = await api.getSettings()))
      applyTheme(settings.theme)
      applyLocale(settings.locale)
      // Once, not after every load: a listener per load would pile up.
      if (!followingSystemScheme) {
        followingSystemScheme = true
        onSystemSchemeChange(() => {
          if (useSettingsStore().settings?.theme === 'system') applyTheme('system')
        })
      }
    },

    // Answers the stored settings, or null when the patch was nothing to send.
    async update(source: PatchSource): Promise<Settings | null> {
      const sent = await inTurn(async () => {
        const patch = typeof source === 'function' ? source(this.settings) : source
        if (patch === null) return null
        const settings = await api.updateSettings(patch)
        this.settings = settings
        return { patch, settings }
      })
      if (sent === null) return null
      const { patch, settings } = sent
      if ('theme' in patch) applyTheme(settings.theme)
      const orders = useOrdersStore()
      if ('locale' in patch) {
        applyLocale(settings.locale)
        await orders.init()
      }
      if ('selectedLicenses' in patch) await orders.fetchPage()
      return settings
    },
  },
})
