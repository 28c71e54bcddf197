// Browser habits that do not belong in a desktop window: the web view's own
// context menu (kept where text may be edited or copied), history moves by the
// mouse's back and forward buttons, and reloading from the keyboard.

export const SELECTABLE = "input, textarea, [contenteditable='true'], [data-selectable]"

export function keepsContextMenu(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest(SELECTABLE) !== null
}

export function isHistoryButton(button: number): boolean {
  return button === 3 || button === 4
}

export function isReloadKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey'>): boolean {
  return e.key === 'F5' || ((e.ctrlKey || e.metaKey) && (e.key === 'r' || e.key === 'R'))
}

export function registerDocumentHandlers(doc: Document = document): void {
  doc.addEventListener('contextmenu', (e) => {
    if (!keepsContextMenu(e.target)) e.preventDefault()
  })
  doc.addEventListener('mouseup', (e) => {
    if (isHistoryButton(e.button)) e.preventDefault()
  })
  doc.addEventListener('keydown', (e) => {
    if (isReloadKey(e)) e.preventDefault()
  })
}
