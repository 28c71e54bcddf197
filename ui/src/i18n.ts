// The page's one translation instance, and the choice of language from the
// "locale" setting. English until the settings have been read.
import { createI18n } from 'vue-i18n'
import en, { type Catalogue } from './locales/en'
import pl from './locales/pl'

export type AppLocale = 'pl' | 'en'

// Two forms at most: the first for exactly one (either sign), the second for
// every other number, 0 included; the same in both languages.
export function choosePluralForm(choice: number, forms: number): number {
  if (forms < 2) return 0
  return Math.abs(choice) === 1 ? 0 : 1
}

export const i18n = createI18n<[Catalogue], AppLocale, false>({
  legacy: false,
  locale: 'en',
  fallbackLocale: 'en',
  messages: { en, pl },
  pluralRules: { en: choosePluralForm, pl: choosePluralForm },
})

function webViewLanguage(): string | undefined {
  return typeof navigator === 'undefined' ? undefined : navigator.language
}

// "pl" and "en" as they are; anything else ("system" above all) follows the
// web view's preferred language: Polish when it begins with "pl", else English.
export function resolveLocale(value: string | null | undefined, language = webViewLanguage()): AppLocale {
  if (value === 'pl' || value === 'en') return value
  return (language ?? '').toLowerCase().startsWith('pl') ? 'pl' : 'en'
}

// The document's language follows the interface's, so the web view's own
// texts, spelling and screen readers use the language the page is shown in.
export function markDocumentLanguage(): void {
  if (typeof document !== 'undefined') document.documentElement.lang = i18n.global.locale.value
}

export function applyLocale(value: string | null | undefined): void {
  i18n.global.locale.value = resolveLocale(value)
  markDocumentLanguage()
}

// The global translate function, for stores and event handlers: a toast is
// worded in the language current when it is raised.
export const t = i18n.global.t
