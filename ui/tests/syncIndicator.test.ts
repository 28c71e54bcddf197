// The sync indicator's countdown, arc and tooltip from a "sync-status" payload
// and the indicator's clock.
import { describe, expect, it } from 'vitest'
import {
  ARC_CIRCUMFERENCE,
  arcFrameRate,
  arcOffset,
  countdownText,
  secondsLeft,
  syncNowDisabled,
  tooltipLines,
} from '../src/lib/syncIndicator'
import { SPINNER_FRAME_RATE } from '../src/lib/spinnerFrames'

const NOW_S = 1_700_000_000
const clock = NOW_S * 1000 + 400 // part of a second past NOW_S
const t = (key: string, named?: Record<string, unknown>) => (named ? `${key} ${JSON.stringify(named)}` : key)
const date = (text: string) => `<${text}>`

describe('countdown and arc', () => {
  // [payload, seconds left, countdown text, share of the arc drawn]
  const table: [string, Parameters<typeof secondsLeft>[0], number | null, string | null, number][] = [
    ['before the first event', { state: 'idle' }, null, null, 0],
    ['next pass already past', { state: 'idle', nextSyncAt: NOW_S - 30 }, 0, '0:00', 0],
    ['next pass now', { state: 'idle', nextSyncAt: NOW_S }, 0, '0:00', 0],
    ['150 s ahead', { state: 'idle', nextSyncAt: NOW_S + 150 }, 149, '2:29', 1],
    ['exactly 120 s ahead', { state: 'idle', nextSyncAt: NOW_S + 121 }, 120, '2:00', 1],
    ['60 s ahead', { state: 'idle', nextSyncAt: NOW_S + 61 }, 60, '1:00', 0.5],
    ['9 s ahead', { state: 'idle', nextSyncAt: NOW_S + 10 }, 9, '0:09', 9 / 120],
    ['12 minutes ahead', { state: 'idle', nextSyncAt: NOW_S + 721 }, 720, '12:00', 1],
    ['nextSyncAt 0', { state: 'idle', nextSyncAt: 0 }, null, null, 0],
    ['a pass running', { state: 'syncing', nextSyncAt: NOW_S + 100 }, null, null, 0],
    ['after a failed pass', { state: 'error', nextSyncAt: NOW_S + 31 }, 30, '0:30', 0.25],
  ]
  it.each(table)('%s', (_, sync, left, text, drawn) => {
    const s = secondsLeft(sync, clock)
    expect(s).toBe(left)
    expect(s === null ? null : countdownText(s)).toBe(text)
    expect(1 - arcOffset(s) / ARC_CIRCUMFERENCE).toBeCloseTo(drawn, 9)
  })

  it('the circumference is that of the 8.5 radius circle', () => {
    expect(ARC_CIRCUMFERENCE).toBeCloseTo(53.407, 3)
  })

  // [move, frames a second]: no frame moves the arc more than 1/8 px, and
  // below the display's rate the arc's rate and the spinners' divide one
  // another (WebKit then draws them in the same updates).
  const oneSecond = arcOffset(59) - arcOffset(60)
  const rates: [string, number, number][] = [
    ['one second of countdown', oneSecond, 4],
    ['no move', 0, 1],
    ['a pixel', 1, 8],
    ['three pixels', 3, 32],
    ['refilled after a pass', ARC_CIRCUMFERENCE, 60],
  ]
  it.each(rates)('frame rate for %s', (_, move, rate) => {
    expect(arcFrameRate(move)).toBe(rate)
    expect(move / rate).toBeLessThanOrEqual(rate === 60 ? move / 60 : 1 / 8)
    if (rate < 60) expect(Math.max(rate, SPINNER_FRAME_RATE) % Math.min(rate, SPINNER_FRAME_RATE)).toBe(0)
  })
})

describe('tooltip', () => {
  const table: [string, Parameters<typeof tooltipLines>[0], string | null, string | null][] = [
    ['no event yet: no lines', { state: 'idle' }, null, null],
    ['syncing without a last sync', { state: 'syncing' }, 'sync.syncing', null],
    [
      'idle with countdown and last sync',
      { state: 'idle', nextSyncAt: NOW_S + 126, lastSyncAt: '2024-05-01 10:00:00' },
      'sync.nextSyncIn {"time":"2:05"}',
      'sync.lastSync {"time":"<2024-05-01 10:00:00>"}',
    ],
    ['error text wins', { state: 'error', error: 'Błąd sieci', nextSyncAt: NOW_S + 50 }, 'Błąd sieci', null],
    ['error without text: the countdown', { state: 'error', nextSyncAt: NOW_S + 50 }, 'sync.nextSyncIn {"time":"0:49"}', null],
    ['error with an empty text and no countdown', { state: 'error', error: '' }, null, null],
  ]
  it.each(table)('%s', (_, sync, main, lastSync) => {
    expect(tooltipLines(sync, clock, t, date)).toEqual({ main, lastSync })
  })
})

describe('sync-now button', () => {
  const until = clock + 120_000
  const table: [string, Parameters<typeof syncNowDisabled>[0], number, number, boolean][] = [
    ['never pressed', { state: 'idle' }, clock, 0, false],
    ['a pass running', { state: 'syncing' }, clock, 0, true],
    ['within the cooldown', { state: 'idle' }, until - 1, until, true],
    ['cooldown over', { state: 'idle' }, until, until, false],
  ]
  it.each(table)('%s', (_, sync, now, disabledUntil, disabled) => {
    expect(syncNowDisabled(sync, now, disabledUntil)).toBe(disabled)
  })
})
