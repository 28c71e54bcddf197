// What README tells a newcomer works as told: the stand-in service's sample
// login, typed into the login screen, signs in (the login field takes only an
// e-mail address), and scripts/run.sh announces the same one. README also
// says how a build gets its update address and key.
import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { launch } from '../harness'

const root = join(dirname(fileURLToPath(import.meta.url)), '../../..')
const readme = readFileSync(join(root, 'README.md'), 'utf8').replace(/\s+/g, ' ')
const runScript = readFileSync(join(root, 'scripts/run.sh'), 'utf8')

describe('README', () => {
  it('its sample login signs in on the login screen, and run.sh names the same one', async () => {
    const m = /login `([^`]+)`, password `([^`]+)`/.exec(readme)
    expect(m, 'README names a sample login and password').not.toBeNull()
    const [, login, password] = m!
    expect(runScript).toContain(`login: ${login} / ${password}`)

    const app = await launch()
    await app.open('/login')
    await app.page.locator('[data-testid=login-form]').waitFor()
    await app.page.locator('#login').fill(login)
    await app.page.locator('#password').fill(password)
    await app.page.locator('#password').press('Enter')
    expect(await app.page.locator('#login').evaluate((el: HTMLInputElement) => el.validity.valid)).toBe(true)
    await app.page.getByTestId('app-header').waitFor({ timeout: 30_000 })
    expect(app.calls.filter((c) => c.cmd === 'login').map((c) => c.args.login)).toEqual([login])
  })

  it('names the update address and key a build needs, as the build knows them', () => {
    const cmake = readFileSync(join(root, 'cmake/targets/shell.cmake'), 'utf8')
    for (const name of ['ZV_UPDATER_ENDPOINT', 'ZV_UPDATER_PUBKEY']) {
      expect(cmake).toMatch(new RegExp(`set\\(${name} .* CACHE STRING`))
      expect(readme).toContain(`\`${name}\``)
    }
    expect(readme).toContain('"Check for updates" answers with an error')
  })
})
