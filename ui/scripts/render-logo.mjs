// Draws the word mark once into the two PNG files the logo component ships
// (1x: 200x43, 2x: 400x86, 8-bit palette with transparency). Run by hand after
// changing the artwork: node scripts/render-logo.mjs (needs chromium and
// pngquant); the PNGs are kept in the repository.
import { chromium } from 'playwright-core'
import { execFileSync } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'

const ui = resolve(import.meta.dirname, '..')
const font = join(ui, 'node_modules/@fontsource-variable/bricolage-grotesque/files/bricolage-grotesque-latin-wght-normal.woff2')

// The mark: a rounded tile in a blue-to-violet sweep with a folded "Z" cut
// out of it (so the mark still reads when the dark scheme draws the logo in
// plain white); beside it the name in the display face, dark navy.
const svg = `
<svg xmlns="http://www.w3.org/2000/svg" width="200" height="43" viewBox="0 0 200 43">
  <defs>
    <linearGradient id="g" x1="0" y1="0" x2="1" y2="1">
      <stop offset="0" stop-color="#3f70f6"/>
      <stop offset="1" stop-color="#8b5cf6"/>
    </linearGradient>
    <mask id="z">
      <rect width="200" height="43" fill="#fff"/>
      <path d="M11 13.5h16l-16 16h16" fill="none" stroke="#000" stroke-width="3.6" stroke-linecap="round" stroke-linejoin="round"/>
    </mask>
  </defs>
  <rect x="1" y="3.5" width="36" height="36" rx="10" fill="url(#g)" mask="url(#z)"/>
  <text x="46" y="31.5" font-family="Bricolage Grotesque" font-weight="750" font-size="29" letter-spacing="-0.6" fill="#152052">zelvora</text>
</svg>`

const dir = mkdtempSync(join(tmpdir(), 'zv-logo-'))
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
})
try {
  for (const scale of [1, 2]) {
    const page = await browser.newPage({ viewport: { width: 200, height: 43 }, deviceScaleFactor: scale })
    await page.setContent(`<style>@font-face{font-family:"Bricolage Grotesque";src:url("file://${font}")}
      html,body{margin:0;background:transparent}svg{display:block}</style>${svg}`)
    await page.evaluate(() => document.fonts.ready)
    const raw = join(dir, `logo${scale}.png`)
    await page.screenshot({ path: raw, omitBackground: true, clip: { x: 0, y: 0, width: 200, height: 43 } })
    const out = join(ui, 'src/assets', scale === 1 ? 'zelvora-logo.png' : 'zelvora-logo@2x.png')
    execFileSync('pngquant', ['--force', '--strip', '--speed', '1', '--output', out, '256', raw])
    await page.close()
  }
} finally {
  await browser.close()
  rmSync(dir, { recursive: true, force: true })
}
