// The shared look in the real page: fonts by character range, the page base in
// both schemes, text selection, and the disabled primary button.
import { describe, expect, it } from 'vitest'
import { launch, type ZvApp } from '../harness'

// Every colour the page computes, turned into RGBA by the page's own canvas, so
// oklch, lab and hex forms of one colour compare equal.
async function rgba(app: ZvApp, colours: string[]): Promise<number[][]> {
  return app.page.evaluate((list) => {
    const ctx = document.createElement('canvas').getContext('2d', { willReadFrequently: true })!
    return list.map((c) => {
      ctx.clearRect(0, 0, 1, 1)
      ctx.fillStyle = c
      ctx.fillRect(0, 0, 1, 1)
      return Array.from(ctx.getImageData(0, 0, 1, 1).data)
    })
  }, colours)
}

function near(a: number[], b: number[]): boolean {
  return a.every((v, i) => Math.abs(v - b[i]) <= 1)
}

async function fontsLoaded(app: ZvApp, fonts: Set<string>): Promise<string[]> {
  await app.page.locator('[data-testid=login-form]').waitFor()
  await app.page.evaluate(() => document.fonts.ready.then(() => undefined))
  return [...fonts].sort()
}

function watchFonts(app: ZvApp): Set<string> {
  const fonts = new Set<string>()
  app.page.on('request', (r) => {
    const m = /\/assets\/([a-z-]+)-[\w-]{8}\.woff2$/.exec(new URL(r.url()).pathname)
    if (m) fonts.add(m[1])
  })
  return fonts
}

describe('visual style', () => {
  it('loads the latin-ext files only for text that needs them', async () => {
    // Polish: "się" in the heading and "odbierać" in the body text.
    const polish = await launch({ locale: 'pl-PL' })
    const pl = watchFonts(polish)
    await polish.open('/login')
    expect(await fontsLoaded(polish, pl)).toEqual(['bricolage-latin', 'bricolage-latin-ext', 'manrope-latin', 'manrope-latin-ext'])
    await polish.close()

    // English: plain ASCII letters only.
    const english = await launch({ locale: 'en-US' })
    const en = watchFonts(english)
    await english.open('/login')
    expect(await fontsLoaded(english, en)).toEqual(['bricolage-latin', 'manrope-latin'])
    const families = await english.page.evaluate(() => getComputedStyle(document.querySelector('h1')!).fontFamily)
    expect(families.startsWith('"Bricolage Grotesque"')).toBe(true)
  })

  it('page base in both schemes, selection and the disabled primary button', async () => {
    const app = await launch()
    await app.open('/login')
    await app.page.locator('[data-testid=login-form]').waitFor()
    const look = () =>
      app.page.evaluate(() => {
        const body = getComputedStyle(document.body)
        const h1 = getComputedStyle(document.querySelector('h1')!)
        return [body.backgroundColor, body.color, h1.color]
      })
    const tokens = [
      'oklch(98.4% .003 247.858)', // slate 50
      'oklch(37.2% .044 257.287)', // slate 700
      'oklch(20.8% .042 265.755)', // slate 900
      '#0c1322', // night 900
      'oklch(86.9% .022 252.894)', // slate 300
      '#fff',
    ]
    const [slate50, slate700, slate900, night900, slate300, white] = await rgba(app, tokens)

    const light = await rgba(app, await look())
    expect([near(light[0], slate50), near(light[1], slate700), near(light[2], slate900)]).toEqual([true, true, true])
    await app.page.evaluate(() => document.documentElement.classList.add('dark'))
    const dark = await rgba(app, await look())
    expect([near(dark[0], night900), near(dark[1], slate300), near(dark[2], white)]).toEqual([true, true, true])
    await app.page.evaluate(() => document.documentElement.classList.remove('dark'))

    // Only fields and marked texts can be selected; images cannot be dragged.
    const selectable = await app.page.evaluate(() => {
      const of = (el: Element) => getComputedStyle(el).userSelect
      const marked = document.createElement('span')
      marked.dataset.selectable = ''
      document.body.append(marked)
      return {
        heading: of(document.querySelector('h1')!),
        input: of(document.querySelector('#login')!),
        marked: of(marked),
        logoDrag: getComputedStyle(document.querySelector('img')!).getPropertyValue('-webkit-user-drag'),
      }
    })
    expect(selectable).toEqual({ heading: 'none', input: 'text', marked: 'text', logoDrag: 'none' })

    // The empty form's button: half opacity, no pointer input, no rise.
    const button = app.page.locator('[data-testid=login-submit]')
    const state = await button.evaluate((el) => {
      const s = getComputedStyle(el)
      return { opacity: s.opacity, pointer: s.pointerEvents, translate: s.translate }
    })
    expect(state).toEqual({ opacity: '0.5', pointer: 'none', translate: 'none' })

    // The logo is drawn white in the dark scheme.
    await app.page.evaluate(() => document.documentElement.classList.add('dark'))
    expect(await app.page.locator('img[alt=Zelvora]').evaluate((el) => getComputedStyle(el).filter)).toBe('brightness(0) invert(1)')
  })
  // Floating surfaces tint their shadow in the light scheme; in the dark
  // scheme every toast's shadow is black at 30 %.
  it.each(['light', 'dark'] as const)('toast shadows in the %s scheme', async (theme) => {
    const app = await launch({ session: true, settings: { theme } })
    await app.open('/')
    await app.page.getByTestId('app-header').waitFor()
    await app.waitForCall('plugin:event|listen', (a) => a.event === 'print-failed')
    await app.host.emit('orders-updated', { newCount: 2 })
    await app.host.emit('print-completed', { orderId: '1', orderName: 'ZV-1' })
    await app.host.emit('folder-status', { available: false, path: '/mnt/gone' })
    const shadows: Record<string, number[][]> = {}
    for (const kind of ['info', 'success', 'error']) {
      const toast = app.page.locator(`[data-testid="toast"][data-kind="${kind}"]`).first()
      await toast.waitFor({ timeout: 20_000 })
      // Each layer of the computed shadow: its colour and its lengths. The
      // 1-pixel ring is a layer too; it is no shadow.
      const layers = await toast.evaluate((el) =>
        getComputedStyle(el)
          .boxShadow.split(/,(?![^(]*\))/)
          .map((layer) => layer.trim())
          .filter((layer) => !/\b0px 0px 0px 1px\b/.test(layer))
          .map((layer) => (layer.match(/(?:rgba?|oklab|oklch|color)\([^)]*\)/) ?? ['transparent'])[0]),
      )
      shadows[kind] = (await rgba(app, layers)).filter((c) => c[3] > 0)
    }
    for (const [kind, layers] of Object.entries(shadows)) {
      expect(layers.length, kind).toBeGreaterThan(0)
      const black = layers.every((c) => near(c, [0, 0, 0, 77]))
      expect(black, `${kind}: ${JSON.stringify(layers)}`).toBe(theme === 'dark')
    }
  })
})
