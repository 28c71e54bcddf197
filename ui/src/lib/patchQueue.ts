// Settings patches one at a time. Each patch is built only when its turn
// comes, from the settings the previous patch left, so quick clicks on
// neighbouring controls never undo one another.
import type { Patch } from './settingsForm'

export type PatchBuilder<S> = (current: S) => Patch | null

export interface PatchQueue<S> {
  // Resolves with true when the patch was sent and stored, false when the
  // builder had nothing to send; rejects with the failure of the update.
  send(build: PatchBuilder<S>): Promise<boolean>
}

export function createPatchQueue<S>(current: () => S | null, apply: (patch: Patch) => Promise<unknown>): PatchQueue<S> {
  let tail: Promise<unknown> = Promise.resolve()
  return {
    send(build) {
      const turn = tail.then(async () => {
        const settings = current()
        if (settings === null) return false
        const patch = build(settings)
        if (patch === null) return false
        await apply(patch)
        return true
      })
      // A failed patch fails its own caller only; the next one still runs.
      tail = turn.catch(() => undefined)
      return turn
    },
  }
}
