// What the orders screen does with a selection: download, print or change the
// status of every selected order, with the questions that may follow. The
// three lists are screen state: each opens its dialog while it holds ids.
import { ref } from 'vue'
import { t } from '../../i18n'
import { overBatchLimit, BATCH_STATUS_LIMIT } from '../../lib/batch'
import { useDownloadsStore } from '../../stores/downloads'
import { useOrdersStore } from '../../stores/orders'
import { useUiStore } from '../../stores/ui'
import { printCards } from './cardActions'

export function useSelectionActions() {
  const orders = useOrdersStore()
  const downloads = useDownloadsStore()
  const ui = useUiStore()

  const redownload = ref<string[]>([])
  const reprint = ref<string[]>([])
  const batchStatus = ref<string[]>([])

  // The ids in the order they were selected.
  const selected = () => [...orders.selection]

  async function download(force: boolean): Promise<void> {
    const ids = force ? redownload.value : selected()
    if (ids.length === 0) return
    redownload.value = []
    let result
    try {
      result = await downloads.enqueue(ids, force)
    } catch {
      // nothing queued; the selection stays for another try
      return
    }
    if (result.enqueued.length > 0) ui.toast('success', t('download.enqueued', { count: result.enqueued.length }))
    if (result.skippedActive.length > 0) {
      ui.toast('info', t('download.skippedActive', { count: result.skippedActive.length }))
    }
    if (!force && result.skippedDownloaded.length > 0) redownload.value = result.skippedDownloaded
    orders.clearSelection()
  }

  async function print(): Promise<void> {
    const ids = selected()
    if (ids.length === 0) return
    const result = await printCards(ids, false)
    if (result) {
      if (result.skippedUnavailable.length > 0) {
        ui.toast('info', t('print.skippedUnavailable', { count: result.skippedUnavailable.length }))
      }
      reprint.value = result.skippedPrinted
    }
    orders.clearSelection()
  }

  async function confirmReprint(): Promise<void> {
    const ids = reprint.value
    reprint.value = []
    if (ids.length > 0) await printCards(ids, true)
  }

  function changeStatus(): void {
    const ids = selected()
    if (ids.length === 0) return
    if (overBatchLimit(ids.length)) {
      ui.toast('error', t('status.batchLimit', { max: BATCH_STATUS_LIMIT }))
      return
    }
    batchStatus.value = ids
  }

  return { redownload, reprint, batchStatus, download, print, confirmReprint, changeStatus }
}
