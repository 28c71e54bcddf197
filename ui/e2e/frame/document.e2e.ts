// The document's own handlers: the web view's context menu only where text may
// be edited or copied, no history moves by the mouse's side buttons, no reload
// from the keyboard.
import { describe, expect, it } from 'vitest'
import { launch } from '../harness'

describe('document handlers', () => {
  it('suppress what does not belong in a desktop window, and nothing else', async () => {
    const app = await launch()
    await app.open('/login')
    await app.page.getByTestId('login-form').waitFor()
    const prevented = await app.page.evaluate(() => {
      const marked = document.createElement('span')
      marked.setAttribute('data-selectable', '')
      marked.append(document.createElement('b'))
      document.body.append(marked)
      const fire = (target: Element, e: Event) => (target.dispatchEvent(e), e.defaultPrevented)
      const menu = (target: Element) => fire(target, new MouseEvent('contextmenu', { bubbles: true, cancelable: true }))
      const up = (button: number) => fire(document.body, new MouseEvent('mouseup', { bubbles: true, cancelable: true, button }))
      const key = (key: string, mods: KeyboardEventInit = {}) =>
        fire(document.body, new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...mods }))
      return {
        menuOnPage: menu(document.querySelector('h1')!),
        menuInInput: menu(document.querySelector('#login')!),
        menuInsideMarked: menu(marked.querySelector('b')!),
        back: up(3),
        forward: up(4),
        leftButton: up(0),
        f5: key('F5'),
        ctrlR: key('r', { ctrlKey: true }),
        ctrlShiftR: key('R', { ctrlKey: true, shiftKey: true }),
        metaR: key('r', { metaKey: true }),
        plainR: key('r'),
        ctrlS: key('s', { ctrlKey: true }),
      }
    })
    expect(prevented).toEqual({
      menuOnPage: true,
      menuInInput: false,
      menuInsideMarked: false,
      back: true,
      forward: true,
      leftButton: false,
      f5: true,
      ctrlR: true,
      ctrlShiftR: true,
      metaR: true,
      plainR: false,
      ctrlS: false,
    })
  })
})
