// Every control of the orders screen, the drawer, the status dialog and the
// toasts has a name a screen reader can say, taken from the texts the screens
// already show, in both languages.
import { describe, expect, it } from 'vitest'
import type { Page } from 'playwright-core'
import { orders, start, waitForToast } from './kit'

// The visible controls of the page that have no accessible name: no
// aria-label or aria-labelledby, no label with text, no text of their own, no
// title and no placeholder (the sources axe-core's name rules accept). One
// look at the page, so a loaded machine answers in one round trip.
function unnamed(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const found: string[] = []
    const selector = 'button, input:not([type=hidden]), select, textarea, [role=button], [role=checkbox]'
    for (const el of Array.from(document.querySelectorAll<HTMLElement>(selector))) {
      if (!el.checkVisibility({ visibilityProperty: true })) continue
      const labelled = el.getAttribute('aria-label') ?? ''
      const by = (el.getAttribute('aria-labelledby') ?? '')
        .split(/\s+/)
        .map((id) => (id ? (document.getElementById(id)?.textContent ?? '') : ''))
        .join(' ')
      const labels = 'labels' in el ? Array.from((el as HTMLInputElement).labels ?? []).map((l) => l.textContent ?? '') : []
      const own = el.tagName === 'BUTTON' ? (el.textContent ?? '') : ''
      const hint = el.getAttribute('title') ?? el.getAttribute('placeholder') ?? ''
      if ([labelled, by, ...labels, own, hint].join(' ').trim() === '') found.push(el.outerHTML.slice(0, 120))
    }
    return found
  })
}

describe('control names', () => {
  it.each([
    ['en', { prev: '36 orders · page 1 of 4', next: '36 orders · page 3 of 4', close: 'Cancel', all: 'Orders', status: 'Status' }],
    ['pl', { prev: '36 zamówień · strona 1 z 4', next: '36 zamówień · strona 3 z 4', close: 'Anuluj', all: 'Zamówienia', status: 'Status' }],
  ] as const)('every control of the orders screen, the drawer and the dialogs is named (%s)', async (locale, names) => {
    const app = await start({ service: orders(36, 92001), settings: { locale } })
    const page = app.page
    await page.getByTestId('pager').getByRole('button', { name: '2', exact: true }).click()
    await expect.poll(() => page.getByTestId('pager-info').innerText()).toContain('2')
    await page.getByTestId('order-row').first().waitFor()

    // The pager's steps say the page they lead to; the boxes say what they select.
    await page.getByRole('button', { name: names.prev, exact: true }).waitFor()
    await page.getByRole('button', { name: names.next, exact: true }).waitFor()
    await page.getByRole('checkbox', { name: names.all, exact: true }).waitFor()
    await page.getByRole('checkbox', { name: 'Odbitki #92011', exact: true }).waitFor()
    await page.getByRole('combobox', { name: names.status, exact: true }).waitFor()
    expect(await unnamed(page)).toEqual([])

    // A toast and its close button.
    await page.getByRole('checkbox', { name: 'Odbitki #92011', exact: true }).check()
    await app.host.emit('folder-status', { available: false, path: '/nowhere' })
    const toast = await waitForToast(app, /./, 'error')
    await toast.getByRole('button', { name: names.close, exact: true }).waitFor()
    expect(await unnamed(page)).toEqual([])
    await app.capture(`orders-names-${locale}`)

    // The drawer and its close button; the status dialog and its select.
    await page.getByTestId('order-row').first().getByTestId('order-name').click()
    await page.getByTestId('drawer').getByRole('button', { name: names.close, exact: true }).waitFor()
    expect(await unnamed(page)).toEqual([])
    await app.capture(`drawer-names-${locale}`)
    await page.getByTestId('drawer-status').click()
    await page.getByRole('dialog').getByRole('combobox', { name: names.status, exact: true }).waitFor()
    expect(await unnamed(page)).toEqual([])
    await app.capture(`drawer-status-${locale}`)
  }, 240_000)
})
