// Language, theme and the screen's pictures.
import { describe, expect, it } from 'vitest'
import { barrier, openSettings, patches } from './settingsApp'

const isDark = (app: Awaited<ReturnType<typeof openSettings>>) =>
  app.page.evaluate(() => document.documentElement.classList.contains('dark'))

describe('language', () => {
  it('Polish and back: every visible text changes at once, and the order data is fetched again', async () => {
    const app = await openSettings({ settings: { downloadFolder: null } })
    await app.capture('settings')
    const page = app.page
    const lang = () => page.locator('html').getAttribute('lang')
    // The document's language is the interface's, from the start.
    expect(await lang()).toBe('en')
    let from = app.calls.length
    await page.getByTestId('locale-select').selectOption('pl')
    await page.getByRole('heading', { name: 'Ustawienia' }).waitFor()
    for (const text of ['Folder pobierania', 'Wybierz folder', 'Drukowanie kart zamówień', 'Sprawdź aktualizacje', 'Zamówienia'])
      expect(await page.getByText(text, { exact: false }).count(), text).toBeGreaterThan(0)
    for (const cmd of ['list_orders', 'get_order_statuses', 'get_licenses']) await app.waitForCall(cmd, () => true, { from })
    expect(patches(app, from)).toEqual([{ locale: 'pl' }])
    expect(await page.locator('html').getAttribute('lang')).toBe('pl')
    await app.capture('settings-pl')

    from = app.calls.length
    await page.getByTestId('locale-select').selectOption('en')
    await page.getByRole('heading', { name: 'Settings' }).waitFor()
    expect(await page.getByText('Ustawienia').count()).toBe(0)
    expect(await lang()).toBe('en')
    await app.waitForCall('get_order_statuses', () => true, { from })
  })
})

describe('document language', () => {
  it.each([
    ['system', 'pl-PL', 'pl'],
    ['system', 'de-DE', 'en'],
    ['pl', 'en-US', 'pl'],
    ['en', 'pl-PL', 'en'],
  ])('setting %s in a %s browser: <html lang> is %s', async (locale, browser, expected) => {
    const app = await openSettings({ locale: browser, settings: { locale } })
    expect(await app.page.locator('html').getAttribute('lang')).toBe(expected)
  })
})

describe('theme', () => {
  it('dark, light and system from the three buttons; the selected one still sends', async () => {
    const app = await openSettings({ colorScheme: 'dark', settings: { theme: 'light' } })
    const toggle = app.page.getByTestId('theme-toggle')
    const from = app.calls.length
    const pick = async (title: string, dark: boolean) => {
      await toggle.getByTitle(title).click()
      await app.page.waitForFunction((want) => document.documentElement.classList.contains('dark') === want, dark)
      expect(await toggle.getByTitle(title).getAttribute('aria-pressed')).toBe('true')
    }
    expect(await isDark(app)).toBe(false)
    await pick('Dark', true)
    await pick('Light', false)
    await pick('Match system', true)
    await app.page.emulateMedia({ colorScheme: 'light' })
    await app.page.waitForFunction(() => !document.documentElement.classList.contains('dark'))
    await toggle.getByTitle('Match system').click()
    await barrier(app)
    expect(patches(app, from)).toEqual([{ theme: 'dark' }, { theme: 'light' }, { theme: 'system' }, { theme: 'system' }])
  })
})
