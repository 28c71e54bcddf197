// The colour scheme: the class `dark` on the root element, from the theme
// setting and, for "system", the browser's scheme as it changes.
import { describe, expect, it } from 'vitest'
import { launch, type ZvApp } from '../harness'

const isDark = (app: ZvApp) => app.page.evaluate(() => document.documentElement.classList.contains('dark'))
// The scheme the page declares for the web view's own controls (check boxes,
// drop-down lists, scroll bars); it must follow the class.
const declared = (app: ZvApp) => app.page.evaluate(() => getComputedStyle(document.documentElement).colorScheme)
const scheme = (dark: boolean) => (dark ? 'dark' : 'light')

async function started(theme: string, colorScheme: 'light' | 'dark') {
  const app = await launch({ session: true, colorScheme, settings: { theme } })
  await app.open('/')
  await app.page.getByTestId('app-header').waitFor()
  return app
}

describe('theme', () => {
  it.each([
    ['dark', 'light', true, true],
    ['light', 'dark', false, false],
    ['system', 'light', false, true],
    ['system', 'dark', true, false],
  ] as const)('theme %s in a %s browser: dark %s; after the browser switches: dark %s', async (theme, browser, before, after) => {
    const app = await started(theme, browser)
    expect(await isDark(app)).toBe(before)
    expect(await declared(app)).toBe(scheme(before))
    await app.page.emulateMedia({ colorScheme: browser === 'light' ? 'dark' : 'light' })
    await app.page.waitForFunction((want) => document.documentElement.classList.contains('dark') === want, after)
    expect(await declared(app)).toBe(scheme(after))
    await app.page.emulateMedia({ colorScheme: browser })
    await app.page.waitForFunction((want) => document.documentElement.classList.contains('dark') === want, before)
    expect(await declared(app)).toBe(scheme(before))
  })

  it('the page is light until the settings are read', async () => {
    const app = await launch({ session: true, colorScheme: 'dark', settings: { theme: 'dark' } })
    let release!: () => void
    const held = new Promise<void>((r) => (release = r))
    let asked!: () => void
    const askedFor = new Promise<void>((r) => (asked = r))
    const settings = { downloadFolder: null, autoDownload: false, autoExtract: true, deleteZipAfterExtract: false,
      concurrency: 3, theme: 'dark', locale: 'en', selectedLicenses: [], printerName: null, printingEnabled: false, autoPrint: false }
    await app.script('get_settings', async () => {
      asked()
      await held
      return { ok: settings }
    })
    await app.open('/')
    await askedFor
    expect(await isDark(app)).toBe(false)
    expect(await declared(app)).toBe('light')
    release()
    await app.page.getByTestId('app-header').waitFor()
    expect(await isDark(app)).toBe(true)
    expect(await declared(app)).toBe('dark')
  })
})
