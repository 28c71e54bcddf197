// The browser-test harness: the real page in Debian's chromium against the
// loopback test host (the real core and the stand-in order service on
// 127.0.0.1). See e2e/README.md for the API.
import { spawn, type ChildProcess } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { request as httpRequest } from 'node:http'
import { tmpdir } from 'node:os'
import { dirname, join, resolve } from 'node:path'
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'
import { chromium, type Browser, type BrowserContext, type Page, type Request } from 'playwright-core'
import { onTestFinished } from 'vitest'

const uiDir = resolve(dirname(fileURLToPath(import.meta.url)), '..')

// Where things are: CTest sets these; the fall-backs suit a build in build/.
export const paths = {
  host: process.env.ZV_LOOPBACK_HOST ?? resolve(uiDir, '../build/zv_loopback_host'),
  chromium: process.env.ZV_CHROMIUM ?? '/usr/bin/chromium',
  artefacts: process.env.ZV_UI_ARTEFACTS ?? resolve(uiDir, '../build/test-artefacts/ui'),
}

// ---- the browser (one per test file, closed by e2e/setup.ts) -------------------------

let browser: Promise<Browser> | null = null

function theBrowser(): Promise<Browser> {
  browser ??= chromium.launch({
    executablePath: paths.chromium,
    headless: true,
    // Playwright gives each launch a fresh profile folder (--user-data-dir).
    args: [
      ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []),
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  })
  return browser
}

export async function closeBrowser(): Promise<void> {
  const b = browser
  browser = null
  if (b) await (await b).close()
}

// ---- plain HTTP, for requests a browser would never send -----------------------------

export interface RawResponse {
  status: number
  headers: Record<string, string | string[] | undefined>
  body: string
}

export function rawRequest(
  url: string,
  init: { method?: string; headers?: Record<string, string>; body?: string } = {},
): Promise<RawResponse> {
  return new Promise((resolvePromise, reject) => {
    const req = httpRequest(url, { method: init.method ?? 'GET', headers: init.headers }, (res) => {
      const chunks: Buffer[] = []
      res.on('data', (c: Buffer) => chunks.push(c))
      res.on('end', () =>
        resolvePromise({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks).toString('utf8') }),
      )
      res.on('error', reject)
    })
    req.on('error', reject)
    if (init.body !== undefined) req.write(init.body)
    req.end()
  })
}

// ---- the host's control ------------------------------------------------------------------------

export type Envelope = { ok: unknown } | { err: unknown }

export interface HostState {
  restarts: number
  dialogs: unknown[] // options of each dialog the page asked for
  opened: unknown[] // arguments of each opener call
  installs: { rid: number; command: string }[]
}

export interface ServiceOrder {
  id: string
  name?: string
  createdUnix?: number
  modifiedUnix?: number
  deletedUnix?: number | null
  size?: number
  totalPhotos?: number | null
  md5?: string | null
  status?: string
  downloadedAt?: string | null
  licenseId?: string
  licenseName?: string
  carts?: number[]
  extra?: Record<string, unknown>
}

export interface ServiceFault {
  path?: string // under the API prefix, e.g. "auth/login"; "x*" matches a prefix; "" every path
  fault:
    | 'Unauthorized'
    | 'Throttled'
    | 'ThrottledNoRetryAfter'
    | 'StatusFalse'
    | 'BrokenJson'
    | 'Stall'
    | 'StallBody'
    | 'Drop'
    | 'HttpStatus'
    | 'Delay'
  times?: number // negative: every request
  retryAfter?: string
  stallMs?: number
  httpStatus?: number
  body?: string
  errorText?: string
  hold?: boolean // Delay only: the answer waits until service.release()
}

export interface UpdateOfferScript {
  version?: string
  date?: string
  body?: string
}

export interface UpdateInstallScript {
  contentLength?: number
  chunks?: number[]
  error?: string // the install fails with this text
  hold?: boolean // waits after the progress until releaseInstall()
}

// The loopback host prints its ready line within this limit, even on a
// loaded two-processor machine.
const HOST_START_LIMIT_MS = 60_000

async function until<T>(what: string, timeoutMs: number, probe: () => Promise<T | undefined>): Promise<T> {
  const deadline = Date.now() + timeoutMs
  for (;;) {
    const found = await probe()
    if (found !== undefined) return found
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}

export class HostControl {
  constructor(
    readonly origin: string,
    private readonly token: string,
  ) {}

  private async send<T>(method: 'GET' | 'POST', path: string, body?: unknown): Promise<T> {
    const res = await fetch(`${this.origin}/__zv/test/${path}`, {
      method,
      headers: { 'X-Zv-Control': this.token, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    })
    const text = await res.text()
    if (!res.ok) throw new Error(`host control ${path}: HTTP ${res.status} ${text}`)
    return JSON.parse(text) as T
  }

  // Shell features: what the page asked, and what they answer.
  state(): Promise<HostState> {
    return this.send('GET', 'state')
  }
  async restarts(): Promise<number> {
    return (await this.state()).restarts
  }
  // The folder dialog's answer from now on: a path, or null for "cancelled".
  setFolderAnswer(path: string | null): Promise<void> {
    return this.send('POST', 'dialog', { open: path })
  }
  setMessageAnswer(ok: boolean): Promise<void> {
    return this.send('POST', 'dialog', { message: ok })
  }
  // The updater: check answers null (none), an offer, or fails with
  // {error}; install sends Started, one Progress per chunk, then Finished
  // (or fails with `error`).
  scriptUpdater(script: { check?: UpdateOfferScript | { error: string } | null; install?: UpdateInstallScript }): Promise<void> {
    return this.send('POST', 'updater', script)
  }
  releaseInstall(): Promise<void> {
    return this.send('POST', 'updater/release')
  }

  // The core: an event as the core sends it, a command as the page calls it.
  emit(event: string, payload: unknown = null): Promise<void> {
    return this.send('POST', 'emit', { event, payload })
  }
  invoke(cmd: string, args: Record<string, unknown> = {}): Promise<Envelope> {
    return this.send('POST', 'invoke', { cmd, args })
  }
  events(): Promise<{ event: string; payload: unknown }[]> {
    return this.send('GET', 'events')
  }
  waitForEvent(event: string, pred: (payload: any) => boolean = () => true, timeoutMs = 30000) {
    return until(`event ${event}`, timeoutMs, async () =>
      (await this.events()).find((e) => e.event === event && pred(e.payload)),
    )
  }

  // The log: every line written in this run ("LEVEL target: message").
  log(): Promise<string[]> {
    return this.send('GET', 'log')
  }
  waitForLog(pattern: RegExp | string, timeoutMs = 30000): Promise<string> {
    const match = (l: string) => (typeof pattern === 'string' ? l.includes(pattern) : pattern.test(l))
    return until(`log line ${pattern}`, timeoutMs, async () => (await this.log()).find(match))
  }
  // Fails when a password or token of this run appears in a log line.
  async expectNoSecretsLogged(): Promise<void> {
    const [secrets, lines] = await Promise.all([this.send<string[]>('GET', 'secrets'), this.log()])
    for (const line of lines)
      for (const secret of secrets)
        if (secret.length >= 6 && line.includes(secret)) throw new Error(`a secret was logged: ${line.slice(0, 80)}…`)
  }

  // The stand-in order service.
  readonly service = {
    fault: (rule: ServiceFault) => this.send<void>('POST', 'service/fault', rule),
    // Lets every answer held by a `hold` fault go.
    release: () => this.send<void>('POST', 'service/release'),
    clearFaults: () => this.send<void>('POST', 'service/clear-faults'),
    orders: (orders: ServiceOrder[], replace = false) => this.send<void>('POST', 'service/orders', { orders, replace }),
    archive: (orderId: string, cart: number, bytes: Uint8Array) =>
      this.send<void>('POST', 'service/archive', { orderId, cart, base64: Buffer.from(bytes).toString('base64') }),
    fileRule: (rule: {
      orderId: string
      cart?: number
      fault: 'Truncate' | 'Stall' | 'Status403' | 'Status404' | 'RedirectChain' | 'NoLength'
      times?: number
      stallMs?: number
      hops?: number
    }) => this.send<void>('POST', 'service/file-rule', rule),
    pace: (chunkBytes: number, delayMs: number) => this.send<void>('POST', 'service/pace', { chunkBytes, delayMs }),
    revoke: (which: { access?: boolean; refresh?: boolean } = {}) => this.send<void>('POST', 'service/revoke', which),
    tokenLifetime: (seconds: number) => this.send<void>('POST', 'service/token-lifetime', { seconds }),
    requests: () => this.send<{ method: string; path: string }[]>('GET', 'service/requests'),
  }
}

// ---- one application under test ------------------------------------------------------------

export interface BridgeCall {
  cmd: string
  args: Record<string, unknown> // passwords masked: each character but white space as "*"
}

export type ScriptedAnswer = Envelope | ((args: Record<string, unknown>) => Envelope | Promise<Envelope>)

export interface LaunchOptions {
  session?: boolean // a stored session of the service's user "lab@zelvora.test" (password "lab12345")
  settings?: Record<string, unknown> // written as settings.json before start
  orders?: number // sample orders on the stand-in service (36)
  colorScheme?: 'light' | 'dark'
  locale?: string // the browser's language ("pl-PL")
  allowConsole?: RegExp[] // console errors a test expects
}

// A password keeps its shape in the record (its length, and where it is
// blank), so a test sees an empty, a blank or a trimmed one for what it is;
// a value that is no text is hidden whole.
function maskedSecret(v: unknown): unknown {
  return typeof v === 'string' ? v.replace(/\S/g, '*') : '***'
}

function masked(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(masked)
  if (value && typeof value === 'object') {
    const out: Record<string, unknown> = {}
    for (const [k, v] of Object.entries(value)) out[k] = /password/i.test(k) && v != null ? maskedSecret(v) : masked(v)
    return out
  }
  return value
}

function isBridgeCall(url: URL | string, origin: string): boolean {
  const u = typeof url === 'string' ? new URL(url) : url
  return u.origin === origin && u.pathname === '/ipc'
}

export class ZvApp {
  readonly calls: BridgeCall[] = []
  readonly problems: string[] = []
  private readonly allowed: RegExp[]
  private readonly scripted = new Map<string, ScriptedAnswer>()
  private routed = false
  private callWaiters: (() => void)[] = []
  private closed = false

  private constructor(
    readonly page: Page,
    readonly context: BrowserContext,
    readonly host: HostControl,
    readonly origin: string,
    readonly dataDir: string,
    readonly enterAddress: string,
    private readonly child: ChildProcess,
    options: LaunchOptions,
  ) {
    this.allowed = [...(options.allowConsole ?? [])]
  }

  static async launch(options: LaunchOptions = {}): Promise<ZvApp> {
    const dataDir = mkdtempSync(join(tmpdir(), 'zv-e2e-'))
    if (options.settings) writeFileSync(join(dataDir, 'settings.json'), JSON.stringify(options.settings, null, 2))
    const args = ['--data', dataDir, '--log', join(dataDir, 'test.log'), '--orders', String(options.orders ?? 36)]
    if (options.session) args.push('--session')
    const child = spawn(paths.host, args, { stdio: ['ignore', 'pipe', 'pipe'] })
    // Whatever fails from here on, the host and its folder do not outlive the set-up.
    const abandon = async (e: unknown): Promise<never> => {
      await endHost(child)
      rmSync(dataDir, { recursive: true, force: true })
      throw e
    }
    const output: string[] = []
    let started: ReturnType<typeof setTimeout> | undefined
    const ready = await new Promise<{ origin: string; enter: string; control: string }>((ok, fail) => {
      const lines = createInterface({ input: child.stdout! })
      child.stderr!.on('data', (d: Buffer) => output.push(d.toString()))
      lines.on('line', (line) => {
        if (line.startsWith('ZV_LOOPBACK_READY ')) ok(JSON.parse(line.slice('ZV_LOOPBACK_READY '.length)))
        else output.push(line)
      })
      child.on('exit', (code) => fail(new Error(`the loopback host ended (${code}):\n${output.join('\n')}`)))
      child.on('error', fail)
      started = setTimeout(
        () => fail(new Error(`the loopback host was not ready within ${HOST_START_LIMIT_MS} ms:\n${output.join('\n')}`)),
        HOST_START_LIMIT_MS,
      )
    })
      .catch(abandon)
      .finally(() => clearTimeout(started))
    let app: ZvApp
    try {
      const context = await (
        await theBrowser()
      ).newContext({
        viewport: { width: 1200, height: 800 },
        colorScheme: options.colorScheme ?? 'light',
        locale: options.locale ?? 'pl-PL',
      })
      try {
        const page = await context.newPage()
        app = new ZvApp(page, context, new HostControl(ready.origin, ready.control), ready.origin, dataDir, ready.enter, child, options)
        await app.watch()
      } catch (e) {
        await context.close().catch(() => {})
        throw e
      }
    } catch (e) {
      return abandon(e)
    }
    try {
      onTestFinished(() => app.close())
    } catch {
      // Launched outside a test (beforeAll): the file closes it itself.
    }
    return app
  }

  private async watch(): Promise<void> {
    const problem = (text: string) => this.problems.push(text)
    await this.context.exposeBinding('__zvPolicyViolation', (_source, text: string) => problem(`policy violation: ${text}`))
    await this.context.addInitScript(() => {
      document.addEventListener('securitypolicyviolation', (e) => {
        const report = (window as unknown as { __zvPolicyViolation?: (t: string) => void }).__zvPolicyViolation
        report?.(`${e.violatedDirective} blocked ${e.blockedURI || '(inline)'} at ${e.sourceFile}:${e.lineNumber}`)
      })
    })
    this.page.on('pageerror', (e) => problem(`page error: ${e.message}`))
    this.page.on('console', (m) => {
      if (m.type() !== 'error') return
      const text = m.text()
      if (!this.allowed.some((re) => re.test(text))) problem(`console error: ${text}`)
    })
    this.page.on('request', (r: Request) => {
      if (r.method() !== 'POST' || !isBridgeCall(r.url(), this.origin)) return
      try {
        const body = JSON.parse(r.postData() ?? '{}') as { cmd: string; args?: Record<string, unknown> }
        this.calls.push({ cmd: body.cmd, args: masked(body.args ?? {}) as Record<string, unknown> })
      } catch {
        this.calls.push({ cmd: '(unreadable)', args: {} })
      }
      for (const w of this.callWaiters.splice(0)) w()
    })
  }

  // Opens the page at `path` through the host's entry (which sets the run's
  // token cookie) and waits for the page's load event.
  async open(path = '/'): Promise<void> {
    await this.page.goto(`${this.enterAddress}&to=${encodeURIComponent(path)}`, { waitUntil: 'load' })
  }

  // The commands the page sent, in order.
  commands(): string[] {
    return this.calls.map((c) => c.cmd)
  }

  // The first call (from `from` on) of `cmd` that matches `pred`.
  async waitForCall(
    cmd: string,
    pred: (args: Record<string, unknown>) => boolean = () => true,
    opts: { from?: number; timeoutMs?: number } = {},
  ): Promise<BridgeCall> {
    const deadline = Date.now() + (opts.timeoutMs ?? 30000)
    for (;;) {
      const hit = this.calls.slice(opts.from ?? 0).find((c) => c.cmd === cmd && pred(c.args))
      if (hit) return hit
      const left = deadline - Date.now()
      if (left <= 0) throw new Error(`no call ${cmd}; calls: ${this.commands().join(', ')}`)
      await new Promise<void>((r) => {
        const t = setTimeout(r, left)
        this.callWaiters.push(() => {
          clearTimeout(t)
          r()
        })
      })
    }
  }

  // A transport-level double: calls of `cmd` are answered with `answer`
  // instead of reaching the host (still recorded in `calls`). For states the
  // core cannot reach on demand; set it before open() for start-up calls.
  async script(cmd: string, answer: ScriptedAnswer): Promise<void> {
    this.scripted.set(cmd, answer)
    if (this.routed) return
    this.routed = true
    await this.page.route(
      (url) => isBridgeCall(url, this.origin),
      async (route) => {
        let body: { cmd?: string; args?: Record<string, unknown> } = {}
        try {
          body = JSON.parse(route.request().postData() ?? '{}')
        } catch {
          // not a call this double answers
        }
        const scripted = body.cmd ? this.scripted.get(body.cmd) : undefined
        if (!scripted) return route.fallback()
        const envelope = typeof scripted === 'function' ? await scripted(body.args ?? {}) : scripted
        await route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(envelope) })
      },
    )
  }

  unscript(cmd: string): void {
    this.scripted.delete(cmd)
  }

  // Lets console errors matching `pattern` pass (a test that provokes one).
  allowConsole(pattern: RegExp): void {
    this.allowed.push(pattern)
  }

  // Throws when the page had a policy violation, page error or console error.
  assertClean(): void {
    if (this.problems.length) throw new Error(`the page had problems:\n${this.problems.join('\n')}`)
  }

  // Saves build/test-artefacts/ui/<name>-light.png and <name>-dark.png
  // (1200x800): the colour scheme emulated and the root's class `dark` set
  // as the page's theme does; both put back afterwards.
  async capture(name: string): Promise<void> {
    mkdirSync(paths.artefacts, { recursive: true })
    const page = this.page
    const wasDark = await page.evaluate(() => document.documentElement.classList.contains('dark'))
    const scheme = await page.evaluate(() => (matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'))
    for (const look of ['light', 'dark'] as const) {
      await page.emulateMedia({ colorScheme: look })
      await page.evaluate((dark) => document.documentElement.classList.toggle('dark', dark), look === 'dark')
      await page.evaluate(() => document.fonts.ready.then(() => undefined))
      await page.screenshot({ path: join(paths.artefacts, `${name}-${look}.png`), animations: 'disabled', caret: 'hide' })
    }
    await page.emulateMedia({ colorScheme: scheme })
    await page.evaluate((dark) => document.documentElement.classList.toggle('dark', dark), wasDark)
  }

  // Closes the browser context and the host; throws when the page had
  // problems or a secret reached the log.
  async close(): Promise<void> {
    if (this.closed) return
    this.closed = true
    let leak: unknown = null
    try {
      await this.host.expectNoSecretsLogged()
    } catch (e) {
      leak = e
    }
    await this.context.close().catch(() => {})
    await endHost(this.child)
    rmSync(this.dataDir, { recursive: true, force: true })
    this.assertClean()
    if (leak) throw leak
  }
}

export const launch = (options?: LaunchOptions) => ZvApp.launch(options)

// A fresh folder under the system's temporary folder, removed when the test
// that made it ends (after its app is closed), or, made outside a test, when
// the file is done (e2e/setup.ts).
const fileFolders: string[] = []
export function scratchFolder(prefix: string): string {
  const dir = mkdtempSync(join(tmpdir(), prefix))
  try {
    onTestFinished(() => rmSync(dir, { recursive: true, force: true }))
  } catch {
    fileFolders.push(dir)
  }
  return dir
}
export function removeFileFolders(): void {
  for (const dir of fileFolders.splice(0)) rmSync(dir, { recursive: true, force: true })
}

// The host ends at once on SIGTERM; should it not, it never outlives the test.
function endHost(child: ChildProcess): Promise<void> {
  return new Promise<void>((r) => {
    if (child.exitCode !== null || child.signalCode !== null) return r()
    const kill = setTimeout(() => child.kill('SIGKILL'), 10_000)
    child.once('exit', () => {
      clearTimeout(kill)
      r()
    })
    child.kill('SIGTERM')
  })
}

export { requireOrSkip } from './unavailable'
