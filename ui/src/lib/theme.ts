// The colour scheme: the class `dark` on the document's root element.

const DARK_QUERY = '(prefers-color-scheme: dark)'
let query: MediaQueryList | null = null

// Opened once when the page starts; every later look at the system's scheme
// reads this one query.
export function openSchemeQuery(): MediaQueryList | null {
  if (!query && typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
    query = window.matchMedia(DARK_QUERY)
  }
  return query
}

export function systemPrefersDark(): boolean {
  return openSchemeQuery()?.matches ?? false
}

export function applyTheme(theme: string | null | undefined): void {
  const dark = theme === 'dark' || (theme === 'system' && systemPrefersDark())
  document.documentElement.classList.toggle('dark', dark)
}

// Calls `listener` on every change of the system's scheme.
export function onSystemSchemeChange(listener: () => void): void {
  openSchemeQuery()?.addEventListener('change', listener)
}
