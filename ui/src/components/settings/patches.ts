// How the settings screen's controls send their patches: always through the
// settings store's update, which runs them one at a time; a patch that depends
// on the current value is given as a function and built when its turn comes.
import type { Settings, SettingsPatch } from '../../bridge/models'
import { useSettingsStore } from '../../stores/settings'

export type PatchBuilder = (current: Settings) => SettingsPatch | null

export function useSettingsPatches() {
  const store = useSettingsStore()
  return {
    // A failed patch shows nothing: the controls keep showing the settings the
    // core last answered. Resolves true only when a patch was sent and stored.
    send(build: PatchBuilder | SettingsPatch): Promise<boolean> {
      const source = typeof build === 'function' ? (s: Settings | null) => (s ? build(s) : null) : build
      return store.update(source).then(
        (stored) => stored !== null,
        () => false,
      )
    },
  }
}
