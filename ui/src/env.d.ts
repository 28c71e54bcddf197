/// <reference types="vite/client" />

interface ImportMetaEnv {
  // Which host the page talks to: "shell", "loopback" or "scripted"; unset means
  // the desktop shell when served from its scheme, the loopback test host when
  // it marked the page, else the scripted double.
  readonly VITE_ZV_HOST?: string
  // Base address of the loopback test host (e.g. "http://127.0.0.1:3999").
  readonly VITE_ZV_LOOPBACK_URL?: string
}

declare module '*.vue' {
  import type { DefineComponent } from 'vue'
  const component: DefineComponent<object, object, unknown>
  export default component
}
