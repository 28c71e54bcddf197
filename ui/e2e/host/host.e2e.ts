// The loopback test host itself: the page is served as the shell serves it,
// bridge calls reach the real core, the core's events reach the page, and
// nothing without the run's token or from another origin gets in.
import { describe, expect, it } from 'vitest'
import { launch, rawRequest } from '../harness'

describe('the page on the loopback host', () => {
  it('loads under the policy with the script hashes and talks to the real core', async () => {
    const app = await launch()
    const document = app.page.waitForResponse((r) => new URL(r.url()).pathname === '/')
    await app.open('/')
    const served = await document
    expect(served.status()).toBe(200)
    const policy = served.headers()['content-security-policy']
    expect(policy).toMatch(/^default-src 'self';/)
    expect(policy).toMatch(/script-src 'self'( 'sha256-[A-Za-z0-9+/=]+')+/)
    // A path of the router is answered with the same page under the same policy.
    const deep = await app.page.request.get(`${app.origin}/settings`)
    expect(deep.status()).toBe(200)
    expect(deep.headers()['content-security-policy']).toBe(policy)
    expect(await deep.text()).toBe(await served.text())

    // The page's own transport reaches the host: its calls are answered.
    await app.waitForCall('plugin:event|listen')

    // A call from the page's document: "get_app_version" through the real core.
    const version = await app.page.evaluate(async () => {
      const r = await fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd: 'get_app_version', args: {} }) })
      return r.json()
    })
    expect(version).toEqual({ ok: '3.1.1' })
  })

  it('delivers the core\'s events and the page\'s own to its listeners', async () => {
    const app = await launch()
    await app.open('/')
    // A second stream in the page, listening for one event under a handler id.
    await app.page.evaluate(async () => {
      const w = window as unknown as { got: unknown[] }
      w.got = []
      const source = new EventSource('/ipc/events')
      source.onmessage = (e) => w.got.push(JSON.parse(e.data))
      await new Promise((r) => (source.onopen = r))
      const call = (cmd: string, args: unknown) =>
        fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) }).then((r) => r.json())
      await call('plugin:event|listen', { event: 'probe', target: { kind: 'Any' }, handler: 424242 })
      await call('plugin:event|emit', { event: 'probe', payload: { from: 'page' } })
    })
    await app.host.emit('probe', { from: 'core' })
    const got = await app.page.waitForFunction(() => {
      const w = window as unknown as { got: { handlers: number[]; record: { payload: unknown } }[] }
      const mine = w.got.filter((m) => m.handlers.includes(424242)).map((m) => m.record.payload)
      return mine.length >= 2 && mine
    })
    expect(await got.jsonValue()).toEqual([{ from: 'page' }, { from: 'core' }])
    expect((await app.host.events()).filter((e) => e.event === 'probe')).toHaveLength(2)
  })

  it('answers the shell features from the test\'s script and records them', async () => {
    const app = await launch()
    await app.open('/')
    await app.host.setFolderAnswer('/tmp/zv-chosen')
    await app.host.scriptUpdater({ check: { version: '3.2.0', body: 'Nowości' }, install: { contentLength: 30, chunks: [10, 20] } })
    const answers = await app.page.evaluate(async () => {
      const call = (cmd: string, args: unknown) =>
        fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) }).then((r) => r.json())
      const got: unknown[] = []
      const source = new EventSource('/ipc/events')
      const ended = new Promise<void>((r) => {
        source.onmessage = (e) => {
          const m = JSON.parse(e.data) as { kind?: string }
          got.push(m)
          if (m.kind === 'channel-end') r()
        }
      })
      await new Promise((r) => (source.onopen = r))
      const folder = await call('plugin:dialog|open', { options: { directory: true, title: 'Folder' } })
      const offer = await call('plugin:updater|check', {})
      const installed = await call('plugin:updater|download_and_install', { rid: offer.ok.rid, onEvent: '__CHANNEL__:77' })
      const restart = await call('plugin:process|restart', {})
      const logged = await call('plugin:log|log', { level: 3, message: 'from the page', location: 'webview:test' })
      const refused = await call('plugin:shell|execute', { program: 'sh' })
      await ended
      const channel = got.filter((m) => (m as { id?: number }).id === 77)
      return { folder, offer, installed, restart, logged, refused, channel }
    })
    expect(answers.folder).toEqual({ ok: '/tmp/zv-chosen' })
    expect(answers.offer).toMatchObject({ ok: { rid: 1, currentVersion: '3.1.1', version: '3.2.0', body: 'Nowości' } })
    expect(answers.installed).toEqual({ ok: null })
    expect(answers.restart).toEqual({ ok: null })
    expect(answers.logged).toEqual({ ok: null })
    expect(answers.refused).toMatchObject({ err: expect.stringContaining('plugin:shell|execute') })
    expect(answers.channel).toEqual([
      { kind: 'channel', id: 77, index: 0, message: { event: 'Started', data: { contentLength: 30 } } },
      { kind: 'channel', id: 77, index: 1, message: { event: 'Progress', data: { chunkLength: 10 } } },
      { kind: 'channel', id: 77, index: 2, message: { event: 'Progress', data: { chunkLength: 20 } } },
      { kind: 'channel', id: 77, index: 3, message: { event: 'Finished' } },
      { kind: 'channel-end', id: 77, index: 4 },
    ])
    expect(await app.host.state()).toMatchObject({
      restarts: 1,
      dialogs: [{ directory: true, title: 'Folder' }],
      installs: [{ rid: 1, command: 'download_and_install' }],
    })
    await app.host.waitForLog(/INFO webview:test: from the page/)
  })
})

describe('the core behind the host', () => {
  it.each([
    ['without a stored session', false, null],
    ['with a stored session', true, 3],
  ])('restores the session %s', async (_what, session, userId) => {
    const app = await launch({ session })
    const restored = (await app.host.invoke('restore_session')) as { ok: { userId: number } | null }
    expect(restored.ok?.userId ?? null).toBe(userId)
  })

  it('signs in against the stand-in service from the page, and no password reaches the log', async () => {
    const app = await launch()
    await app.open('/')
    const answers = await app.page.evaluate(async () => {
      const call = (cmd: string, args: unknown) =>
        fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) }).then((r) => r.json())
      const wrong = await call('login', { login: 'lab@zelvora.test', password: 'not-the-password' })
      const right = await call('login', { login: 'lab@zelvora.test', password: 'lab12345' })
      const again = await call('restore_session', {})
      return { wrong, right, again }
    })
    expect(answers.wrong).toEqual({ err: expect.objectContaining({ message: 'Nieprawidłowy login lub hasło.' }) })
    expect(answers.right).toEqual({ ok: expect.objectContaining({ userId: 3, licenses: [101, 102] }) })
    expect(answers.again).toEqual({ ok: expect.objectContaining({ userId: 3, licenses: [101, 102] }) })
    expect(app.calls.filter((c) => c.cmd === 'login').map((c) => c.args)).toEqual([
      { login: 'lab@zelvora.test', password: '*'.repeat(16) },
      { login: 'lab@zelvora.test', password: '*'.repeat(8) },
    ])
    await app.host.waitForEvent('sync-status')
    await app.host.expectNoSecretsLogged()
  })
})

describe('who may reach the host', () => {
  it('refuses a missing or wrong token, a foreign origin and a foreign host name', async () => {
    const app = await launch()
    const origin = app.origin
    const enter = await rawRequest(app.enterAddress + '&to=/orders')
    expect(enter.status).toBe(303)
    expect(enter.headers.location).toBe('/orders')
    const cookies = (enter.headers['set-cookie'] as string[]).map((c) => c.split(';')[0])
    const tokenCookie = cookies.find((c) => c.startsWith('zv_token_'))!
    expect(enter.headers['set-cookie']).toEqual(
      expect.arrayContaining([expect.stringMatching(/^zv_token_\d+=\w+; Path=\/; HttpOnly; SameSite=Strict$/)]),
    )
    const call = JSON.stringify({ cmd: 'get_app_version', args: {} })
    const wrongCookie = tokenCookie.replace(/=.*/, '=0000')

    const cases: [string, string, { method?: string; headers?: Record<string, string>; body?: string }, number][] = [
      ['the page without a token', '/', {}, 403],
      ['the page with a wrong token', '/', { headers: { Cookie: wrongCookie } }, 403],
      ['an entry with a wrong token', '/__zv/enter?token=0000', {}, 403],
      ['the page with the token', '/', { headers: { Cookie: tokenCookie } }, 200],
      ['a call without a token', '/ipc', { method: 'POST', headers: { Origin: origin }, body: call }, 403],
      ['a call without an origin', '/ipc', { method: 'POST', headers: { Cookie: tokenCookie }, body: call }, 403],
      [
        'a call from another origin',
        '/ipc',
        { method: 'POST', headers: { Cookie: tokenCookie, Origin: 'http://127.0.0.1:9' }, body: call },
        403,
      ],
      [
        'a call from another site',
        '/ipc',
        { method: 'POST', headers: { Cookie: tokenCookie, Origin: origin, 'Sec-Fetch-Site': 'cross-site' }, body: call },
        403,
      ],
      ['the event stream of another origin', '/ipc/events', { headers: { Cookie: tokenCookie, Origin: 'http://evil.test' } }, 403],
      [
        'a foreign host name',
        '/',
        { headers: { Cookie: tokenCookie, Host: 'rebound.example:' + new URL(origin).port } },
        421,
      ],
      ['the control without its token', '/__zv/test/state', { headers: { Cookie: tokenCookie } }, 403],
      ['a call of the page', '/ipc', { method: 'POST', headers: { Cookie: tokenCookie, Origin: origin }, body: call }, 200],
    ]
    for (const [what, path, init, status] of cases) {
      const res = await rawRequest(origin + path, init)
      expect(res.status, what).toBe(status)
    }
    const answered = await rawRequest(origin + '/ipc', {
      method: 'POST',
      headers: { Cookie: tokenCookie, Origin: origin },
      body: call,
    })
    expect(JSON.parse(answered.body)).toEqual({ ok: '3.1.1' })

    // A page of another origin in the browser gets nothing either.
    const foreign = await app.context.newPage()
    await foreign.goto('about:blank')
    const fromElsewhere = await foreign.evaluate(async (o) => {
      try {
        const r = await fetch(`${o}/ipc`, { method: 'POST', body: '{"cmd":"get_app_version","args":{}}' })
        return r.status
      } catch {
        return 'blocked'
      }
    }, origin)
    expect(fromElsewhere).toBe('blocked')
    await foreign.close()
    expect((await app.host.log()).some((l) => l.includes('refused bridge call from origin http://127.0.0.1:9'))).toBe(true)
  })
})

describe('the harness', () => {
  it('answers scripted commands in the browser, lets the rest through, and captures both schemes', async () => {
    const app = await launch()
    await app.script('get_app_version', { ok: '9.9.9' })
    await app.script('check_folder', (args) => ({ err: { code: 'io', message: `no ${Object.keys(args).length}` } }))
    await app.open('/')
    const answers = await app.page.evaluate(async () => {
      const call = (cmd: string, args: unknown) =>
        fetch('/ipc', { method: 'POST', body: JSON.stringify({ cmd, args }) }).then((r) => r.json())
      return [await call('get_app_version', {}), await call('check_folder', {}), await call('plugin:app|version', {})]
    })
    expect(answers).toEqual([{ ok: '9.9.9' }, { err: { code: 'io', message: 'no 0' } }, { ok: '3.1.1' }])
    // Scripted or not, every call is recorded.
    expect(app.commands().filter((c) => c === 'check_folder' || c === 'plugin:app|version')).toEqual([
      'check_folder',
      'plugin:app|version',
    ])

    await app.capture('harness-entry')
    const { readFileSync } = await import('node:fs')
    const { join } = await import('node:path')
    const { paths } = await import('../harness')
    for (const look of ['light', 'dark']) {
      const png = readFileSync(join(paths.artefacts, `harness-entry-${look}.png`))
      expect([png.readUInt32BE(16), png.readUInt32BE(20)]).toEqual([1200, 800])
    }
    expect(await app.page.evaluate(() => document.documentElement.classList.contains('dark'))).toBe(false)
  })
})
