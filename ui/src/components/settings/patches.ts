// One patch queue per settings store: every control of the settings screen
// sends through it, so patches go one at a time and each is built from the
// settings the previous one left.
import { createPatchQueue, type PatchBuilder, type PatchQueue } from '../../lib/patchQueue'
import type { Patch } from '../../lib/settingsForm'
import { useSettingsStore } from '../../stores/settings'

type Store = ReturnType<typeof useSettingsStore>
type Current = NonNullable<Store['settings']>

const queues = new WeakMap<object, PatchQueue<Current>>()

export function useSettingsPatches() {
  const store = useSettingsStore()
  let queue = queues.get(store)
  if (!queue) {
    queue = createPatchQueue<Current>(
      () => store.settings as Current | null,
      (patch: Patch) => store.update(patch as never),
    )
    queues.set(store, queue)
  }
  const q = queue
  return {
    // A failed patch shows nothing: the controls keep the settings the core
    // last answered. Resolves true only when the patch was stored.
    send(build: PatchBuilder<Current> | Patch): Promise<boolean> {
      const builder = typeof build === 'function' ? build : () => build
      return q.send(builder).catch(() => false)
    },
  }
}
