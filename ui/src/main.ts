import { createApp } from 'vue'
import { createPinia } from 'pinia'
import App from './App.vue'
import { createAppRouter } from './router'
import { i18n, markDocumentLanguage } from './i18n'
import { openSchemeQuery } from './lib/theme'
import { registerDocumentHandlers } from './lib/documentHandlers'
import { registerSpinnerFrames } from './lib/spinnerFrames'
import { registerListeners } from './events'
import { useAuthStore } from './stores/auth'
import { useSettingsStore } from './stores/settings'
import './styles/main.css'

// Before anything is mounted: the router with its guard, the system's colour
// scheme query, the document's handlers and the spinners' frame rate (the
// translation instance exists with its module, in English, and the document
// says so).
const router = createAppRouter()
openSchemeQuery()
registerDocumentHandlers()
registerSpinnerFrames()
markDocumentLanguage()

const app = createApp(App)
app.use(createPinia())
// Installing the router starts the first navigation; its guard waits for the
// saved session. The restore is begun here, before the settings and the
// subscriptions below, so "restore_session" is the first command sent; the
// guard joins the same request.
app.use(router)
void useAuthStore().restore()
app.use(i18n)

// The page is mounted once the settings are loaded and every subscription is
// made, or as soon as either fails (the other goes on by itself); a failure is
// neither shown nor logged: the page then stays English and light.
Promise.all([useSettingsStore().load(), registerListeners()])
  .catch(() => {})
  .finally(() => app.mount('#app'))

// Pieces that several screens share belong to the entry chunk, so each screen
// keeps one chunk of its own and no chunk of shared bits appears.
import.meta.glob(['./lib/*.ts', './components/common/*.vue'], { eager: true })
