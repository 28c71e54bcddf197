// Order cards against the real core: opening one in the desktop's default PDF
// program (a stand-in viewer registered through the test's own XDG folders),
// printing on a real CUPS PDF printer, and printing again after a question.
import { execFileSync } from 'node:child_process'
import { existsSync, readdirSync, rmSync } from 'node:fs'
import { resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { beforeAll, describe, expect, it } from 'vitest'
import { requireOrSkip } from '../unavailable'
import { callsOf, orders, row, start, waitForToast } from './kit'
import { standInDesktop, type StandInDesktop } from './desktop'

// The real CUPS queue the C++ print tests use (cups-pdf, made the default).
function cupsPdfPrinter(): { name: string; outDir: string } | null {
  const script = resolve(fileURLToPath(new URL('.', import.meta.url)), '../../../tests/print/cups_fixture.sh')
  try {
    const last = execFileSync('bash', [script], { encoding: 'utf8' }).trim().split('\n').pop()!
    const [name, outDir] = last.split(' ')
    return { name, outDir }
  } catch {
    return null
  }
}

let desktop: StandInDesktop | null = null
let printer: { name: string; outDir: string } | null = null
beforeAll(() => {
  const made = standInDesktop()
  desktop = made
  printer = cupsPdfPrinter()
  return () => rmSync(made.folder, { recursive: true, force: true })
})

const printedPdf = (id: string) =>
  printer && existsSync(printer.outDir) ? readdirSync(printer.outDir).find((f) => f.startsWith(`${id}.`)) : undefined

describe('order cards', () => {
  it('opens a card: the button is busy until the desktop\'s viewer has the file', async () => {
    const app = await start({ service: orders(3) })
    // The service holds the card until the busy state has been seen.
    await app.host.service.fault({ path: 'orders/summary/50002', fault: 'Delay', hold: true })
    const button = row(app, '50002').getByTestId('card-open')
    await button.click()
    await expect.poll(() => button.isDisabled()).toBe(true)
    expect(await button.locator('[data-spinner]').count()).toBe(1)
    await app.host.service.release()
    await expect.poll(() => button.isDisabled(), { timeout: 20000 }).toBe(false)
    await expect.poll(() => desktop!.opened().join('\n')).toMatch(/\/summaries\/50002\.pdf$/)
    expect(await app.page.getByTestId('drawer').count()).toBe(0)
  })

  it('prints on the real printer, turns the button to printed and asks before printing again', async (ctx) => {
    requireOrSkip(ctx, printer !== null, 'a CUPS scheduler with a PDF printer')
    const app = await start({
      service: orders(4, 83001),
      settings: { printingEnabled: true, printerName: printer!.name },
    })
    const print = (id: string) => row(app, id).getByTestId('card-print')
    expect(await print('83001').getAttribute('title')).toBe('Print card')
    await print('83001').click()
    await waitForToast(app, 'Sent to printer: 1', 'info')
    await waitForToast(app, `Card Odbitki #83001 sent to the printer.`, 'success')
    await expect.poll(() => print('83001').getAttribute('data-printed')).toBe('yes')
    expect(await print('83001').getAttribute('title')).toMatch(/^Printed .+ — click to print again$/)
    await expect.poll(() => printedPdf('83001'), { timeout: 60000 }).toBeTruthy()

    // Again: a question first; cancel sends nothing, confirm forces it.
    let from = app.calls.length
    await print('83001').click()
    await app.page.getByTestId('reprint-cancel').click()
    expect(callsOf(app, 'print_cards', from)).toHaveLength(0)
    await print('83001').click()
    expect(await app.page.getByRole('dialog').innerText()).toContain('The card for order Odbitki #83001 has already been printed')
    await app.page.getByTestId('reprint-confirm').click()
    await app.waitForCall('print_cards', (a) => a.force === true, { from })
    expect(callsOf(app, 'print_cards', from).map((c) => c.args)).toEqual([{ orderIds: ['83001'], force: true }])

    // A selection of a printed and an unprinted order: one sent, one asked about.
    from = app.calls.length
    await row(app, '83001').getByTestId('row-select').check()
    await row(app, '83002').getByTestId('row-select').check()
    await app.page.getByTestId('selection-print').click()
    await waitForToast(app, 'Sent to printer: 1', 'info')
    const skip = app.page.getByTestId('batch-reprint-skip')
    await skip.waitFor()
    expect(await app.page.getByTestId('batch-reprint-confirm').innerText()).toBe('Print again (1)')
    await expect.poll(() => app.page.getByTestId('selection-bar').count()).toBe(0)
    await app.page.getByTestId('batch-reprint-confirm').click()
    await app.waitForCall('print_cards', (a) => a.force === true, { from })
    expect(callsOf(app, 'print_cards', from).map((c) => c.args)).toEqual([
      { orderIds: ['83001', '83002'], force: false },
      { orderIds: ['83001'], force: true },
    ])
    await expect.poll(() => print('83002').getAttribute('data-printed'), { timeout: 60000 }).toBe('yes')
  })

  it('shows the drawer of an order with its files, card and footer', async () => {
    const app = await start({
      service: orders(3, 84001, (i) => ({
        carts: i === 0 ? [1, 2] : [],
        downloadedAt: i === 0 ? '2026-12-01 09:30:00' : null,
        size: i === 2 ? 0 : 2048,
        status: i === 2 ? 'canceled' : 'new',
      })),
    })
    await row(app, '84001').getByTestId('order-name').click()
    const drawer = app.page.getByTestId('drawer')
    await drawer.waitFor()
    expect(await drawer.getByTestId('drawer-file').count()).toBe(2)
    expect(await drawer.getByTestId('drawer-file').first().innerText()).toContain('Cart 1')
    expect(await drawer.getByTestId('drawer-redownload').count()).toBe(1)
    expect(await drawer.getByTestId('drawer-folder').count()).toBe(1)
    expect(await drawer.getByTestId('drawer-download').count()).toBe(0)
    await app.capture('order-drawer')
    await drawer.getByTestId('drawer-redownload').click()
    expect(await app.page.getByRole('dialog').innerText()).toContain('The 1 selected orders have already been downloaded')
    await app.page.getByTestId('redownload-cancel').click()
    await drawer.getByTestId('drawer-close').click()
    await expect.poll(() => drawer.count()).toBe(0)
    await row(app, '84002').getByTestId('order-name').click()
    await expect.poll(() => drawer.getByTestId('drawer-download').count()).toBe(1)

    // A canceled order without files: nothing to download, no note that files
    // are being prepared, so no footer at all.
    await drawer.getByTestId('drawer-close').click()
    await row(app, '84003').getByTestId('order-name').click()
    await expect.poll(() => drawer.getAttribute('data-id')).toBe('84003')
    expect(await drawer.getByTestId('drawer-footer').count()).toBe(0)
    expect(await drawer.getByTestId('drawer-card').count()).toBe(1)
  })
})
