// The login screen against the real core and the stand-in order service.
import { describe, expect, it } from 'vitest'
import { launch, type ZvApp } from '../harness'
import pl from '../../src/locales/pl'

const LOGIN = 'lab@zelvora.test'
const PASSWORD = 'lab12345'

async function openLogin(app: ZvApp) {
  await app.open('/login')
  await app.page.locator('[data-testid=login-form]').waitFor()
  const page = app.page
  return {
    login: page.locator('#login'),
    password: page.locator('#password'),
    submit: page.locator('[data-testid=login-submit]'),
    error: page.locator('[data-testid=login-error]'),
    spinner: page.locator('[data-testid=login-spinner]'),
  }
}

describe('login screen', () => {
  it('enables the button only with both fields filled, and sends the values as typed', async () => {
    const app = await launch()
    const f = await openLogin(app)
    await app.capture('login')

    // [login, password, enabled]; a password of spaces counts as filled.
    const matrix: [string, string, boolean][] = [
      ['', '', false],
      [LOGIN, '', false],
      ['', PASSWORD, false],
      [LOGIN, '   ', true],
      [LOGIN, PASSWORD, true],
    ]
    for (const [login, password, enabled] of matrix) {
      await f.login.fill(login)
      await f.password.fill(password)
      expect(await f.submit.isEnabled(), `${JSON.stringify([login, password])}`).toBe(enabled)
    }
    // Enter with an empty field does nothing either.
    await f.password.fill('')
    await f.password.press('Enter')
    await f.password.fill('   ')
    await f.password.press('Enter')
    const sent = await app.waitForCall('login')
    // Spaces are not trimmed: the record keeps the password's shape (three
    // blanks), where an empty or trimmed one would differ.
    expect(sent.args).toEqual({ login: LOGIN, password: '   ' })
    expect(app.commands().filter((c) => c === 'login')).toHaveLength(1)
    await f.error.waitFor()
  })

  it('an address without the form of an e-mail never reaches the core', async () => {
    const app = await launch()
    const f = await openLogin(app)
    await f.login.fill('demo')
    await f.password.fill(PASSWORD)
    await f.password.press('Enter')
    await f.submit.click()
    // The web view's own check stopped both.
    expect(await f.login.evaluate((el: HTMLInputElement) => el.validity.typeMismatch)).toBe(true)
    expect(await f.spinner.count()).toBe(0)

    // A well-formed address then goes through; it is the only "login" sent.
    await f.login.fill(LOGIN)
    await f.password.press('Enter')
    await app.page.locator('[data-testid=app-header]').waitFor()
    expect(app.calls.filter((c) => c.cmd === 'login').map((c) => c.args.login)).toEqual([LOGIN])
  })

  it('shows the core\'s text for a wrong password, keeps both fields, then one Enter pair signs in once', async () => {
    const app = await launch()
    const f = await openLogin(app)
    const refused = await app.host.invoke('login', { login: LOGIN, password: 'zle-haslo' })
    expect('err' in refused).toBe(true)
    const coreText = (refused as { err: { message: string } }).err.message

    await f.login.fill(LOGIN)
    await f.password.fill('zle-haslo')
    await f.password.press('Enter')
    await f.error.waitFor()
    expect(await f.error.textContent()).toBe(coreText)
    expect(await f.login.inputValue()).toBe(LOGIN)
    expect(await f.password.inputValue()).toBe('zle-haslo')
    await app.capture('login-error')

    // The next attempt is held by the service until the test lets it go: the
    // old error goes as it starts, the button is disabled with its spinner,
    // and a second Enter sends nothing.
    await app.host.service.fault({ path: 'auth/login', fault: 'Delay', hold: true, times: 1 })
    await f.password.fill(PASSWORD)
    const before = app.calls.length
    await f.password.press('Enter')
    await f.spinner.waitFor()
    expect(await f.error.count()).toBe(0)
    expect(await f.submit.isDisabled()).toBe(true)
    expect(await f.submit.textContent()).toContain(pl.auth.loggingIn)
    await f.password.press('Enter')
    await f.login.press('Enter')
    expect(await f.spinner.count()).toBe(1)
    await app.host.service.release()

    // Signed in: the settings are read after the login, then the orders frame.
    await app.page.locator('[data-testid=app-header]').waitFor()
    const after = app.commands().slice(before)
    expect(after.filter((c) => c === 'login')).toHaveLength(1)
    expect(after.indexOf('get_settings')).toBeGreaterThan(after.indexOf('login'))
    expect(new URL(app.page.url()).pathname).toBe('/')
    expect(await app.page.locator('[data-testid=nav-orders]').getAttribute('aria-current')).toBe('page')
  })
})
