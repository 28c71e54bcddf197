// The licence choice: what each box sends from the settings as they stand,
// the order list fetched again after each change, and quick clicks that
// never lose one another. The user's licences come from a scripted
// "get_licenses" (the stand-in account has two; the table needs three);
// every patch goes to the real core.
import { describe, expect, it } from 'vitest'
import type { ZvApp } from '../harness'
import { barrier, openSettings, patches, storedSettings, switchOf } from './settingsApp'

const three = [
  { id: '101', name: 'Fotolab Centrum' },
  { id: '102', name: 'Fotolab Północ' },
  { id: '103', name: 'Fotolab Południe' },
]

const withLicences = (list: { id: string; name: string }[], settings: Record<string, unknown> = {}) =>
  openSettings({ settings, before: (app) => app.script('get_licenses', { ok: list }) })

async function clickBox(app: ZvApp, testId: string) {
  const from = app.calls.length
  await app.page.getByTestId(testId).click()
  await barrier(app)
  return patches(app, from)
}

const ticked = (app: ZvApp) =>
  app.page.evaluate(() =>
    ['all', '101', '102', '103']
      .filter((id) => (document.querySelector(`[data-testid="licence-${id}"]`) as HTMLInputElement | null)?.checked),
  )

describe('licence boxes', () => {
  it('the effective set: all → untick B → A, C; tick B → all; the last one stays; the ticked all row sends nothing', async () => {
    const app = await withLicences(three)
    expect(await ticked(app)).toEqual(['all', '101', '102', '103'])
    expect(await clickBox(app, 'licence-all')).toEqual([])

    let from = app.calls.length
    expect(await clickBox(app, 'licence-102')).toEqual([{ selectedLicenses: ['101', '103'] }])
    // The orders of the chosen licences only: the list is fetched again.
    await app.waitForCall('list_orders', () => true, { from })
    expect(await ticked(app)).toEqual(['101', '103'])
    await app.page.getByTestId('licences-card').scrollIntoViewIfNeeded()
    await app.capture('settings-licences')

    from = app.calls.length
    expect(await clickBox(app, 'licence-102')).toEqual([{ selectedLicenses: [] }])
    await app.waitForCall('list_orders', () => true, { from })
    expect(await ticked(app)).toEqual(['all', '101', '102', '103'])

    expect(await clickBox(app, 'licence-101')).toEqual([{ selectedLicenses: ['102', '103'] }])
    expect(await clickBox(app, 'licence-102')).toEqual([{ selectedLicenses: ['103'] }])
    expect(await clickBox(app, 'licence-103')).toEqual([])
    expect(await ticked(app)).toEqual(['103'])
    expect(await clickBox(app, 'licence-all')).toEqual([{ selectedLicenses: [] }])
  })

  it.each([
    ['one licence', [three[0]]],
    ['no licence', []],
  ])('with %s the block is hidden', async (_name, list) => {
    const app = await withLicences(list)
    await barrier(app)
    expect(await app.page.getByTestId('licences-card').count()).toBe(0)
  })

  it('five quick licence clicks and switch flips end with settings.json as the screen shows it', async () => {
    const app = await withLicences(three)
    const from = app.calls.length
    // All in one go, without waiting for any answer in between.
    await app.page.evaluate(() => {
      const click = (id: string) => (document.querySelector(`[data-testid="${id}"]`) as HTMLElement).click()
      for (const id of ['licence-102', 'licence-103', 'licence-102', 'licence-101', 'licence-103']) click(id)
      click('toggle-autoExtract')
      for (const key of ['deleteZip', 'deleteZip']) click(`toggle-${key}`)
    })
    // [] → [101,103] → [101] → [101,102] → [102] → [102,103]
    await app.page.waitForFunction(
      () => (document.querySelector('[data-testid="licence-103"]') as HTMLInputElement).checked &&
        !(document.querySelector('[data-testid="licence-101"]') as HTMLInputElement).checked,
    )
    await app.waitForCall('update_settings', () => true, { from: app.calls.length - 1 })
    await barrier(app)
    expect(patches(app, from).filter((p) => 'selectedLicenses' in (p as object))).toEqual([
      { selectedLicenses: ['101', '103'] },
      { selectedLicenses: ['101'] },
      { selectedLicenses: ['101', '102'] },
      { selectedLicenses: ['102'] },
      { selectedLicenses: ['102', '103'] },
    ])
    const stored = storedSettings(app)
    expect(stored.selectedLicenses).toEqual(['102', '103'])
    expect(await ticked(app)).toEqual(['102', '103'])
    // The barrier answers beside the settings queue, so the last switch patch
    // may still be on its way: the file and the screen must meet once it lands.
    const shownAndStored = async () => {
      const now = storedSettings(app)
      return [
        [await switchOf(app, 'autoExtract').getAttribute('aria-checked'), String(now.autoExtract)],
        [await switchOf(app, 'deleteZip').getAttribute('aria-checked'), String(now.deleteZipAfterExtract)],
      ].every(([shown, kept]) => shown === kept)
    }
    await expect.poll(shownAndStored, { timeout: 10_000 }).toBe(true)
  })

  // The core keeps a stored list while it shares a licence with the account
  // (101 or 102), so a dropped id can sit beside a held one.
  it.each([
    ['a held and a dropped id: ticking the rest', three, ['101', '999'], ['101'], 'licence-102', ['101', '102'], ['101', '102']],
    ['no listed id stored: every box ticked, unticking one', [three[0], three[2]], ['102'], ['all', '101', '103'], 'licence-101', ['103'], ['103']],
  ])('%s', async (_name, listed, stored, shown, box, sent, after) => {
    const app = await withLicences(listed, { selectedLicenses: stored })
    expect(await ticked(app)).toEqual(shown)
    expect(await clickBox(app, box)).toEqual([{ selectedLicenses: sent }])
    await expect.poll(() => ticked(app), { timeout: 10_000 }).toEqual(after)
  })
})
