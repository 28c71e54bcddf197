// The page's language: chosen from the setting and the browser's language
// once the settings are read, and switched at once by a settings change.
import { describe, expect, it } from 'vitest'
import { launch, type ZvApp } from '../harness'

const navTexts = async (app: ZvApp) =>
  Promise.all(['nav-orders', 'nav-settings', 'logout'].map(async (id) => (await app.page.getByTestId(id).textContent())?.trim()))

const POLISH = ['Zamówienia', 'Ustawienia', 'Wyloguj']
const ENGLISH = ['Orders', 'Settings', 'Sign out']

// The settings store's own `update`, as the settings screen calls it.
function updateSettings(app: ZvApp, patch: Record<string, unknown>) {
  return app.page.evaluate(async (p) => {
    const root = document.querySelector('#app') as unknown as {
      __vue_app__: { config: { globalProperties: { $pinia: { _s: Map<string, { update(p: unknown): Promise<unknown> }> } } } }
    }
    await root.__vue_app__.config.globalProperties.$pinia._s.get('settings')!.update(p)
  }, patch)
}

describe('language', () => {
  it.each([
    ['system', 'pl-PL', POLISH],
    ['system', 'en-GB', ENGLISH],
    ['system', 'de-DE', ENGLISH],
    ['pl', 'en-US', POLISH],
    ['en', 'pl-PL', ENGLISH],
  ])('setting %s in a browser speaking %s', async (locale, browserLanguage, texts) => {
    const app = await launch({ session: true, locale: browserLanguage, settings: { locale } })
    await app.open('/')
    await app.page.getByTestId('app-header').waitFor()
    expect(await navTexts(app)).toEqual(texts)
  })

  it('a change of the language setting changes the visible texts at once, without a reload', async () => {
    const app = await launch({ session: true, locale: 'pl-PL', settings: { locale: 'system' } })
    await app.open('/')
    await app.page.getByTestId('app-header').waitFor()
    await app.page.evaluate(() => ((window as unknown as { stayed: boolean }).stayed = true))
    expect(await navTexts(app)).toEqual(POLISH)
    const from = app.calls.length
    await updateSettings(app, { locale: 'en' })
    expect(await navTexts(app)).toEqual(ENGLISH)
    // The core was told, and the orders' data fetched again in the new language.
    await app.waitForCall('update_settings', (a) => (a.patch as { locale?: string }).locale === 'en', { from })
    await app.waitForCall('get_order_statuses', undefined, { from })
    await updateSettings(app, { locale: 'pl' })
    expect(await navTexts(app)).toEqual(POLISH)
    expect(await app.page.evaluate(() => (window as unknown as { stayed?: boolean }).stayed)).toBe(true)
  })
})
