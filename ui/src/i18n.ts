import { createI18n } from 'vue-i18n'

// Texts of the entry page; the screens bring the full catalogues.
const messages = {
  en: { app: { version: 'Version {version}', loading: 'Loading…', bridgeError: 'Cannot reach the program: {message}' } },
  pl: { app: { version: 'Wersja {version}', loading: 'Wczytywanie…', bridgeError: 'Brak połączenia z programem: {message}' } },
}

export const i18n = createI18n({ legacy: false, locale: 'en', fallbackLocale: 'en', messages })
