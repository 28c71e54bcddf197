// The built page as it is embedded: its files (the shape the program carries),
// no inline script and no code built from text, the policy it is served
// under, and each screen's code loaded only with its route.
import { createHash } from 'node:crypto'
import { readdirSync, readFileSync } from 'node:fs'
import { dirname, join, resolve } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { launch, type ZvApp } from '../harness'

const dist = process.env.ZV_UI_DIST ?? resolve(dirname(fileURLToPath(import.meta.url)), '../../../build/ui-dist')
const assets = readdirSync(join(dist, 'assets')).sort()
const scripts = assets.filter((f) => f.endsWith('.js'))
const chunk = (name: string) => scripts.find((f) => f.startsWith(`${name}-`))!

describe('the built page', () => {
  it('has the files of the embedded page: six scripts, two style sheets, four fonts', () => {
    expect(readdirSync(dist).sort()).toEqual(['assets', 'favicon.svg', 'index.html'])
    const shape = assets.map((f) => f.replace(/-[\w-]{8}(\.\w+)$/, '$1')).sort()
    expect(shape).toEqual([
      'AppLayout.js',
      'LoginPage.css',
      'LoginPage.js',
      'OrdersPage.js',
      'SettingsPage.js',
      'bricolage-latin-ext.woff2',
      'bricolage-latin.woff2',
      'index.css',
      'index.js',
      'manrope-latin-ext.woff2',
      'manrope-latin.woff2',
      'zelvora-logo@2x.js',
    ])
  })

  it('the page holds no inline script and loads its entry and style sheet from files', () => {
    const html = readFileSync(join(dist, 'index.html'), 'utf8')
    const tags = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)]
    expect(tags).toHaveLength(1)
    expect(tags[0][1]).toMatch(/type="module"/)
    expect(tags[0][1]).toMatch(/crossorigin/)
    expect(tags[0][1]).toContain(`src="/assets/${chunk('index')}"`)
    expect(tags[0][2].trim()).toBe('')
    expect(html).not.toMatch(/\son\w+=/i)
    expect(html).toMatch(/<link rel="stylesheet" crossorigin href="\/assets\/index-[\w-]{8}\.css">/)
    expect(html).toMatch(/<link rel="icon" type="image\/svg\+xml" href="\/favicon.svg"/)
    expect(html).toMatch(/<div id="app"><\/div>/)
  })

  it.each(scripts)('%s builds no code from text', (file) => {
    const code = readFileSync(join(dist, 'assets', file), 'utf8')
    expect(code).not.toMatch(/\beval\s*\(/)
    expect(code).not.toMatch(/\bnew\s+Function\s*\(/)
    expect(code).not.toMatch(/[^.\w]Function\s*\(\s*["'`]/)
    expect(code).not.toMatch(/set(Timeout|Interval)\s*\(\s*["'`]/)
  })
})

const requested = (app: ZvApp) => {
  const seen = new Set<string>()
  app.page.on('request', (r) => {
    const path = new URL(r.url()).pathname
    if (path.startsWith('/assets/')) seen.add(path.slice('/assets/'.length))
  })
  return seen
}

describe('served', () => {
  it('under the policy with one hash per script file, and nothing breaks it on any screen', async () => {
    const app = await launch({ session: true })
    const seen = requested(app)
    const document = app.page.waitForResponse((r) => new URL(r.url()).pathname === '/')
    await app.open('/')
    const policy = (await document).headers()['content-security-policy']
    const directives = new Map(policy.split(';').map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v]))
    expect(directives.get('default-src')).toEqual(["'self'"])
    expect(directives.get('font-src')).toEqual(["'self'"])
    const hashes = scripts.map(
      (f) => `'sha256-${createHash('sha256').update(readFileSync(join(dist, 'assets', f))).digest('base64')}'`,
    )
    expect(directives.get('script-src')!.sort()).toEqual(["'self'", ...hashes].sort())

    // Each screen's code comes with its route.
    await app.page.getByTestId('app-header').waitFor()
    const names = (set: Set<string>) => [...set].map((f) => f.replace(/-[\w-]{8}(\.\w+)$/, '$1')).filter((f) => f.endsWith('.js')).sort()
    expect(names(seen)).toEqual(['AppLayout.js', 'OrdersPage.js', 'index.js', 'zelvora-logo@2x.js'])
    await app.page.getByTestId('nav-settings').click()
    await app.page.waitForURL('**/settings')
    await app.page.waitForFunction(() => document.querySelector('main')?.children.length)
    expect(names(seen)).toContain('SettingsPage.js')
    await app.page.getByTestId('logout').click()
    await app.page.getByTestId('login-form').waitFor()
    expect([...seen].some((f) => f.startsWith('LoginPage-') && f.endsWith('.css'))).toBe(true)
    app.assertClean()
  })

  it('the login route loads its own code, the logo and its style sheet, and no screen behind the session', async () => {
    const app = await launch()
    const seen = requested(app)
    await app.open('/')
    await app.page.getByTestId('login-form').waitFor()
    const names = [...seen].map((f) => f.replace(/-[\w-]{8}(\.\w+)$/, '$1')).sort()
    expect(names.filter((f) => !f.endsWith('.woff2'))).toEqual(['LoginPage.css', 'LoginPage.js', 'index.css', 'index.js', 'zelvora-logo@2x.js'])
  })
})
