// The self-update: asks the shell's updater for a newer version, holds the
// offer while the dialog shows it, and on confirmation has the shell download,
// verify and install the package with progress over a channel, then restarts.
import { defineStore } from 'pinia'
import { markRaw } from 'vue'
import { Channel, describeError, error as logError, invoke, warn } from '../bridge'
import { i18n } from '../i18n'
import { createInstallProgress, type UpdaterMessage } from '../lib/installProgress'
import { useDownloadsStore } from './downloads'
import { useUiStore } from './ui'

// What the shell's check answers; the page reads `version` and `body` and
// hands `rid` back to install.
export interface UpdateOffer {
  rid: number
  version: string
  currentVersion: string
  date: string | null
  body: string
  rawJson: unknown
}

export const useUpdaterStore = defineStore('updater', {
  state: () => ({
    update: null as UpdateOffer | null,
    checking: false,
    installing: false,
    progress: null as number | null,
  }),
  actions: {
    async checkForUpdates(explicit: boolean) {
      if (this.checking || this.installing) return
      this.checking = true
      const ui = useUiStore()
      const t = i18n.global.t
      try {
        const offer = await invoke<UpdateOffer | null>('plugin:updater|check', {})
        if (offer) {
          // Kept as the shell sent it; nothing inside it changes.
          this.update = markRaw(offer)
          ui.toast('info', t('updater.available', { version: offer.version }))
        } else if (explicit) {
          ui.toast('success', t('updater.upToDate'))
        }
      } catch (e) {
        if (explicit) ui.toast('error', t('updater.error'))
        await warn(`updater check: ${describeError(e)}`).catch(() => {})
      } finally {
        this.checking = false
      }
    },

    async install() {
      const offer = this.update
      if (!offer || this.installing) return
      const downloads = useDownloadsStore()
      const ui = useUiStore()
      const t = i18n.global.t
      // Throttled or retrying files do not hold the update back; running and
      // queued ones do.
      if (downloads.activeCount > 0 || downloads.queuedCount > 0) {
        ui.toast('error', t('updater.busyQueue'))
        return
      }
      this.installing = true
      this.progress = null
      const onEvent = new Channel<UpdaterMessage>(createInstallProgress((p) => (this.progress = p)))
      try {
        try {
          await invoke('plugin:updater|download_and_install', { onEvent, rid: offer.rid })
        } finally {
          // The install's work is over either way; a failure may come without
          // the channel's end mark.
          onEvent.close()
        }
        await invoke('plugin:process|restart', {})
      } catch (e) {
        this.installing = false
        this.progress = null
        ui.toast('error', t('updater.error'))
        await logError(`updater install: ${describeError(e)}`).catch(() => {})
      }
    },

    dismiss() {
      this.update = null
    },
  },
})
