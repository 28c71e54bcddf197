// Printing settings against a real CUPS scheduler with a PDF printer.
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { beforeAll, describe, expect, it } from 'vitest'
import { requireOrSkip } from '../unavailable'
import { barrier, openSettings, patches, switchOf } from './settingsApp'

let printer = ''

beforeAll(() => {
  try {
    const out = execFileSync(join(__dirname, '../../../tests/print/cups_fixture.sh'), { encoding: 'utf8' })
    printer = out.trim().split('\n').pop()!.split(' ')[0]
  } catch (e) {
    if ((e as { status?: number }).status !== 77) throw e
  }
})

// The destinations CUPS itself lists, in its order.
const systemPrinters = () =>
  execFileSync('lpstat', ['-e'], { encoding: 'utf8' })
    .split('\n')
    .map((l) => l.trim())
    .filter((l) => l !== '')

const options = (app: Awaited<ReturnType<typeof openSettings>>) =>
  app.page.getByTestId('printer-select').locator('option').allTextContents()

describe('printing', () => {
  it('the system default printer is listed; choosing none clears the printer and both switches in one patch', async (ctx) => {
    requireOrSkip(ctx, printer !== '', 'a CUPS scheduler with a PDF printer')
    const app = await openSettings({ settings: { printerName: printer, printingEnabled: true, autoPrint: true } })
    await app.waitForCall('get_printers')
    const listed = (await app.host.invoke('get_printers')) as { ok: { printers: string[]; default: string | null } }
    expect(listed.ok.default).toBe(printer)
    await app.page.waitForFunction((p) => [...document.querySelectorAll('#printer-select option')].some((o) => o.textContent === p), printer)
    expect((await options(app))[0]).toBe('Select a printer…')
    expect(await app.page.getByTestId('printer-select').inputValue()).toBe(printer)
    await app.capture('settings-printing')

    const from = app.calls.length
    await app.page.getByTestId('printer-select').selectOption('')
    await app.page.waitForSelector('[data-testid="toggle-printingEnabled"].pointer-events-none')
    expect(patches(app, from)).toEqual([{ printerName: null, printingEnabled: false, autoPrint: false }])
    for (const key of ['printingEnabled', 'autoPrint']) {
      expect(await switchOf(app, key).getAttribute('aria-checked')).toBe('false')
      expect(await switchOf(app, key).isDisabled()).toBe(true)
    }
  })

  it('a saved printer the system no longer lists shows as missing and stays selected', async (ctx) => {
    requireOrSkip(ctx, printer !== '', 'a CUPS scheduler with a PDF printer')
    const app = await openSettings({ settings: { printerName: 'Gone Printer' } })
    await app.page.waitForFunction((p) => [...document.querySelectorAll('#printer-select option')].some((o) => o.textContent === p), printer)
    expect(await options(app)).toEqual(['Select a printer…', 'Gone Printer (not found)', ...systemPrinters()])
    expect(await app.page.getByTestId('printer-select').inputValue()).toBe('Gone Printer')
  })

  it('printing off takes automatic printing with it; on sends printing alone', async (ctx) => {
    requireOrSkip(ctx, printer !== '', 'a CUPS scheduler with a PDF printer')
    const app = await openSettings({ settings: { printerName: printer, printingEnabled: true, autoPrint: true } })
    let from = app.calls.length
    await switchOf(app, 'printingEnabled').click()
    await app.page.waitForSelector('[data-testid="toggle-autoPrint"].pointer-events-none')
    expect(patches(app, from)).toEqual([{ printingEnabled: false, autoPrint: false }])
    from = app.calls.length
    await switchOf(app, 'printingEnabled').click()
    await barrier(app)
    expect(patches(app, from)).toEqual([{ printingEnabled: true }])
    expect(await switchOf(app, 'autoPrint').getAttribute('aria-checked')).toBe('false')
  })
})
