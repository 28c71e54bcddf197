// The two text catalogues: the same keys, placeholders that the English text
// can always fill, the plural rule, and every text rendering as its own words
// through the catalogue library (no stray marks read as syntax).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import en from '../src/locales/en'
import pl from '../src/locales/pl'
import { i18n } from '../src/i18n'

type Tree = { [key: string]: string | Tree }

function flatten(tree: Tree, prefix = ''): Map<string, string> {
  const out = new Map<string, string>()
  for (const [key, value] of Object.entries(tree)) {
    const path = prefix ? `${prefix}.${key}` : key
    if (typeof value === 'string') out.set(path, value)
    else for (const [k, v] of flatten(value, path)) out.set(k, v)
  }
  return out
}

const texts = { en: flatten(en), pl: flatten(pl) }
const placeholders = (text: string) => new Set([...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]))
const { t } = i18n.global

function inLocale(locale: 'en' | 'pl', run: () => void) {
  const before = i18n.global.locale.value
  i18n.global.locale.value = locale
  try {
    run()
  } finally {
    i18n.global.locale.value = before
  }
}

let warnings: ReturnType<typeof vi.spyOn>[] = []
beforeEach(() => {
  warnings = [vi.spyOn(console, 'warn'), vi.spyOn(console, 'error')]
})
afterEach(() => {
  for (const spy of warnings) {
    expect(spy).not.toHaveBeenCalled()
    spy.mockRestore()
  }
})

describe('catalogue keys', () => {
  it('both languages hold the same 145 keys in the same 12 groups', () => {
    expect([...texts.pl.keys()].sort()).toEqual([...texts.en.keys()].sort())
    const perGroup: Record<string, number> = {}
    for (const key of texts.en.keys()) perGroup[key.split('.')[0]] = (perGroup[key.split('.')[0]] ?? 0) + 1
    expect(perGroup).toEqual({
      common: 3, nav: 3, auth: 9, sync: 5, orders: 34, settings: 35,
      print: 12, updater: 9, status: 12, summary: 4, queue: 10, download: 9,
    })
  })

  it('every placeholder of a Polish text is one its English text has', () => {
    for (const [key, text] of texts.pl) {
      const english = placeholders(texts.en.get(key)!)
      for (const name of placeholders(text)) expect(english.has(name), `${key}: {${name}}`).toBe(true)
    }
  })

  it('an order download state has a label of the same name', () => {
    for (const state of ['none', 'queued', 'downloading', 'extracting', 'throttled', 'failed', 'downloaded', 'done']) {
      expect(texts.en.has(`orders.downloadState.${state}`), state).toBe(true)
    }
  })

  it('ellipsis, dash and separator are single characters', () => {
    for (const [key, text] of [...texts.en, ...texts.pl]) {
      expect(text, key).not.toMatch(/\.\.\.|--| - /)
    }
  })
})

describe('rendering', () => {
  // The expected words: the catalogue text with {'x'} literals unwrapped and
  // each placeholder replaced by its value.
  const expectedWords = (text: string, values: Record<string, string>) =>
    text.replace(/\{'([^']*)'\}/g, '$1').replace(/\{(\w+)\}/g, (_, name: string) => values[name])

  it.each(['en', 'pl'] as const)('every one-form text of %s renders as written', (locale) => {
    inLocale(locale, () => {
      for (const [key, text] of texts[locale]) {
        if (text.includes(' | ')) continue
        const values = Object.fromEntries([...placeholders(text)].map((name) => [name, `‹${name}›`]))
        expect(t(key, values), key).toBe(expectedWords(text, values))
      }
    })
  })

  it('values are inserted as they come, marks and markup included', () => {
    const name = "<img src=x onerror=alert(1)> {count} @ {'x'} | @:common.cancel"
    for (const locale of ['en', 'pl'] as const) {
      inLocale(locale, () => {
        expect(t('print.completed', { name })).toContain(name)
        expect(t('print.failed', { name, message: '{message}' })).toContain(`${name}: {message}`)
      })
    }
  })

  it('the login placeholder shows its at sign', () => {
    inLocale('en', () => expect(t('auth.loginPlaceholder')).toBe('lab@example.com'))
    inLocale('pl', () => expect(t('auth.loginPlaceholder')).toBe('pracownia@przyklad.pl'))
  })
})

describe('plural forms: the first for one, the second for every other number', () => {
  it.each([
    ['pl', 1, 'Zmieniono status zamówienia.'],
    ['pl', 0, 'Zmieniono statusy dla 0 zamówień.'],
    ['pl', 2, 'Zmieniono statusy dla 2 zamówień.'],
    ['pl', 5, 'Zmieniono statusy dla 5 zamówień.'],
    ['pl', 22, 'Zmieniono statusy dla 22 zamówień.'],
    ['en', 1, 'Order status updated.'],
    ['en', 0, 'Updated the status of 0 orders.'],
    ['en', 2, 'Updated the status of 2 orders.'],
    ['en', 22, 'Updated the status of 22 orders.'],
  ] as const)('status.batchChanged in %s for %i', (locale, count, text) => {
    inLocale(locale, () => {
      expect(t('status.batchChanged', { count })).toBe(text)
      expect(t('status.batchChanged', count)).toBe(text)
    })
  })

  it.each([
    ['pl', 1, 'Zmień status zamówienia'],
    ['pl', 2, 'Zmień status zamówień (2)'],
    ['en', 1, 'Change order status'],
    ['en', 30, 'Change the status of 30 orders'],
  ] as const)('status.batchTitle in %s for %i', (locale, count, text) => {
    inLocale(locale, () => expect(t('status.batchTitle', { count })).toBe(text))
  })

  it.each([
    ['pl', 1, 3, 'Zmieniono status dla 1 z 3 zamówień — pozostałe zmiany się nie powiodły.'],
    ['pl', 2, 3, 'Zmieniono statusy dla 2 z 3 zamówień — pozostałe zmiany się nie powiodły.'],
    ['pl', 0, 2, 'Zmieniono statusy dla 0 z 2 zamówień — pozostałe zmiany się nie powiodły.'],
    ['en', 1, 3, 'Updated 1 of 3 orders — the remaining changes failed.'],
    ['en', 2, 3, 'Updated 2 of 3 orders — the remaining changes failed.'],
  ] as const)('status.batchPartial in %s, %i of %i, form chosen by the changed count', (locale, changed, total, text) => {
    inLocale(locale, () => expect(t('status.batchPartial', { changed, total }, changed)).toBe(text))
  })
})

describe('keys the screens use', () => {
  // Every literal key in the page's source ('group.key' in single quotes or
  // backticks; double quotes there are template expressions) exists, so no
  // screen shows a bare key.
  it('exist in the catalogues', async () => {
    const files = import.meta.glob('../src/**/*.{ts,vue}', { query: '?raw', import: 'default', eager: true })
    const groups = Object.keys(en).join('|')
    const pattern = new RegExp(`['\`]((?:${groups})\\.[A-Za-z]+(?:\\.[A-Za-z]+)*)['\`]`, 'g')
    const unknown: string[] = []
    let seen = 0
    for (const [file, source] of Object.entries(files)) {
      if (file.includes('/locales/')) continue
      for (const [, key] of (source as string).matchAll(pattern)) {
        seen++
        if (!texts.en.has(key)) unknown.push(`${file}: ${key}`)
      }
    }
    expect(unknown).toEqual([])
    expect(seen).toBeGreaterThan(100)
  })
})
