// Keyboard focus for modals (dialogs and the order drawer). While a modal is
// open the focus is inside it: it moves in when the modal opens, Tab and
// Shift+Tab go round its own controls and never reach what lies behind it,
// and when the modal closes the focus goes back where it was. Only the modal
// opened last takes part, so a dialog over the drawer keeps the keys to itself.
import { nextTick, onBeforeUnmount, watch, type Ref } from 'vue'

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
].join(',')

interface Trap {
  box: () => HTMLElement | null
}

// The open modals, the one on top last.
const stack: Trap[] = []

// The control that last held the focus. A button that opens a modal may be
// disabled while the modal opens (the update check), which sends the focus
// to the page's body; the focus then goes back to that button.
let lastFocused: HTMLElement | null = null
let following = false

function follow(): void {
  if (following) return
  following = true
  document.addEventListener('focusin', (e) => {
    if (e.target instanceof HTMLElement && e.target !== document.body) lastFocused = e.target
  })
}

function whereFocusIs(): HTMLElement | null {
  const active = document.activeElement
  if (active instanceof HTMLElement && active !== document.body) return active
  return lastFocused?.isConnected ? lastFocused : null
}

function focusables(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0)
}

function focusInto(box: HTMLElement): void {
  if (box.contains(document.activeElement)) return
  const first = focusables(box)[0]
  if (first) first.focus()
  else {
    // Nothing to focus inside (a dialog without buttons): the box itself.
    if (!box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1')
    box.focus()
  }
}

function onKeydown(e: KeyboardEvent): void {
  if (e.key !== 'Tab') return
  const box = stack.at(-1)?.box()
  if (!box) return
  const list = focusables(box)
  e.preventDefault()
  if (list.length === 0) {
    focusInto(box)
    return
  }
  const at = list.indexOf(document.activeElement as HTMLElement)
  const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at < 0 || at === list.length - 1 ? 0 : at + 1
  list[next].focus()
}

function push(trap: Trap): void {
  if (stack.length === 0) document.addEventListener('keydown', onKeydown, true)
  stack.push(trap)
}

function remove(trap: Trap): void {
  const at = stack.indexOf(trap)
  if (at >= 0) stack.splice(at, 1)
  if (stack.length === 0) document.removeEventListener('keydown', onKeydown, true)
}

// `open`: the modal is shown; `box`: its element once rendered.
export function useModalFocus(open: Ref<boolean>, box: Ref<HTMLElement | null>): void {
  follow()
  const trap: Trap = { box: () => box.value }
  let returnTo: HTMLElement | null = null
  let active = false

  function release(): void {
    if (!active) return
    active = false
    remove(trap)
    const target = returnTo
    returnTo = null
    if (target && target.isConnected) target.focus()
  }

  watch(
    open,
    async (isOpen) => {
      if (isOpen && !active) {
        active = true
        returnTo = whereFocusIs()
        push(trap)
        await nextTick()
        if (active && box.value) focusInto(box.value)
      } else if (!isOpen) {
        release()
      }
    },
    { immediate: true, flush: 'post' },
  )
  onBeforeUnmount(release)
}
