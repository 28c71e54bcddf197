// Sizes, speeds and times as the screens show them, and the choice of language.
import { describe, expect, it } from 'vitest'
import { formatBytes, formatDate, formatSpeed } from '../src/lib/format'
import { resolveLocale } from '../src/i18n'

describe('formatBytes and formatSpeed', () => {
  it.each([
    [undefined, '—'],
    [null, '—'],
    [0, '—'],
    [-5, '—'],
    [Number.NaN, '—'],
    [1, '1 B'],
    [512, '512 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1,5 KB'],
    [1048575, '1024 KB'],
    [1048576, '1 MB'],
    [13107200, '12,5 MB'],
    [157286400, '150 MB'],
    [104752742, '99,9 MB'],
    [1024 ** 4, '1 TB'],
    [1024 ** 4 * 2048, '2048 TB'],
  ])('%s bytes read %s', (value, text) => {
    expect(formatBytes(value)).toBe(text)
  })

  it('a speed is the size followed by "/s", the dash included', () => {
    expect(formatSpeed(0)).toBe('—/s')
    expect(formatSpeed(1258291)).toBe('1,2 MB/s')
  })
})

describe('formatDate', () => {
  it('reads the core\'s UTC text and shows it in local time without seconds', () => {
    ;(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'Europe/Warsaw' // UTC+2 in May
    const shown = formatDate('2024-05-01 10:00:00')
    expect(shown).toMatch(/\b01\b/)
    expect(shown).toMatch(/\b05\b/)
    expect(shown).toContain('2024')
    expect(shown).toMatch(/\b12:00\b/)
    expect(shown).not.toMatch(/12:00:00/)
  })

  it.each([
    ['', '—'],
    [null, '—'],
    [undefined, '—'],
    ['soon', 'soon'],
    ['2024-13-45 99:00:00', '2024-13-45 99:00:00'],
  ])('%s reads %s', (text, shown) => {
    expect(formatDate(text)).toBe(shown)
  })
})

describe('resolveLocale', () => {
  it.each([
    ['system', 'pl-PL', 'pl'],
    ['system', 'PL-pl', 'pl'],
    ['system', 'PL', 'pl'],
    ['system', 'en-GB', 'en'],
    ['system', 'de-DE', 'en'],
    ['system', undefined, 'en'],
    ['system', '', 'en'],
    ['anything', 'pl', 'pl'],
    ['pl', 'de-DE', 'pl'],
    ['en', 'pl-PL', 'en'],
  ])('%s with the web view in %s gives %s', (value, language, expected) => {
    expect(resolveLocale(value, language)).toBe(expected)
  })
})
