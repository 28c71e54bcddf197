// The order card's two actions, shared by the table, the drawer and the
// selection bar: open it in the system's viewer, and send cards to the printer.
import { api } from '../../bridge/api'
import { errorMessage } from '../../bridge/errors'
import type { PrintCardsResult } from '../../bridge/models'
import { t } from '../../i18n'
import { useUiStore } from '../../stores/ui'

// The error's own message, or the generic card text when it carries none.
export async function openCard(orderId: string): Promise<void> {
  try {
    await api.openSummaryPdf(orderId)
  } catch (e) {
    const message = typeof e === 'object' && e !== null && 'message' in e ? String(e.message ?? '') : ''
    useUiStore().toast('error', message || t('summary.error'))
  }
}

// Sends the cards; answers the core's sorting, or null after a failure (shown).
export async function printCards(orderIds: string[], force: boolean): Promise<PrintCardsResult | null> {
  const ui = useUiStore()
  try {
    const result = await api.printCards(orderIds, force)
    if (result.queued.length > 0) ui.toast('info', t('print.queued', { count: result.queued.length }))
    return result
  } catch (e) {
    ui.toast('error', errorMessage(e))
    return null
  }
}
