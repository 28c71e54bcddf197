// What the sync indicator shows, from the last "sync-status" payload and the
// indicator's own once-a-second clock.
import type { SyncStatusPayload } from '../bridge/models'

export type Translate = (key: string, named?: Record<string, unknown>) => string

// A pass is due every 120 s; the arc is full at that much time left or more.
export const SYNC_PERIOD_S = 120
export const ARC_RADIUS = 8.5
export const ARC_CIRCUMFERENCE = 2 * Math.PI * ARC_RADIUS

// Whole seconds until the next pass, or null when there is no countdown (no
// time known, or a pass is running right now).
export function secondsLeft(sync: SyncStatusPayload, clockMs: number): number | null {
  if (sync.state === 'syncing' || !sync.nextSyncAt) return null
  return Math.max(0, Math.floor(sync.nextSyncAt - clockMs / 1000))
}

// 125 -> "2:05", 9 -> "0:09", 720 -> "12:00".
export function countdownText(seconds: number): string {
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`
}

// Dash offset of the arc: 0 draws the whole circle, the circumference none.
export function arcOffset(seconds: number | null): number {
  return ARC_CIRCUMFERENCE * (1 - Math.min(1, (seconds ?? 0) / SYNC_PERIOD_S))
}

// Frames a second for one of the arc's 1000 ms moves of `distance` (its dash
// offset, in pixels): enough that no frame moves it more than 1/8 px, as a
// power of two, so that the spinners' rate (SPINNER_FRAME_RATE, 8) and the
// arc's divide one another and WebKit draws both in the same rendering
// updates; a move too large for 32 takes the display's usual 60.
export function arcFrameRate(distance: number): number {
  const needed = Math.ceil(distance * 8)
  if (needed > 32) return 60
  let rate = 1
  while (rate < needed) rate *= 2
  return rate
}

export interface TooltipLines {
  main: string | null
  lastSync: string | null
}

export function tooltipLines(
  sync: SyncStatusPayload,
  clockMs: number,
  t: Translate,
  formatDate: (text: string) => string,
): TooltipLines {
  const left = secondsLeft(sync, clockMs)
  let main: string | null = null
  if (sync.state === 'error' && sync.error) main = sync.error
  else if (sync.state === 'syncing') main = t('sync.syncing')
  else if (left !== null) main = t('sync.nextSyncIn', { time: countdownText(left) })
  const lastSync = sync.lastSyncAt ? t('sync.lastSync', { time: formatDate(sync.lastSyncAt) }) : null
  return { main, lastSync }
}

export function syncNowDisabled(sync: SyncStatusPayload, clockMs: number, disabledUntilMs: number): boolean {
  return sync.state === 'syncing' || clockMs < disabledUntilMs
}
