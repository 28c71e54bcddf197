// Sizes, speeds and times as every screen shows them.

const DASH = '—'
const UNITS = ['B', 'KB', 'MB', 'GB', 'TB']
// Sizes always use the Polish number form (decimal comma), whatever the language.
const upToOneDecimal = new Intl.NumberFormat('pl-PL', { maximumFractionDigits: 1 })
const whole = new Intl.NumberFormat('pl-PL', { maximumFractionDigits: 0 })

export function formatBytes(value?: number | null): string {
  if (value === undefined || value === null || !(value > 0)) return DASH
  let v = value
  let unit = 0
  while (v >= 1024 && unit < UNITS.length - 1) {
    v /= 1024
    unit++
  }
  return `${(v < 100 ? upToOneDecimal : whole).format(v)} ${UNITS[unit]}`
}

export function formatSpeed(bytesPerSecond?: number | null): string {
  return `${formatBytes(bytesPerSecond)}/s`
}

const DATE_PARTS: Intl.DateTimeFormatOptions = {
  day: '2-digit',
  month: '2-digit',
  year: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
}

// The core's times are UTC texts "YYYY-MM-DD HH:MM:SS"; shown in the computer's
// time zone and the web view's own locale, without seconds. A text that is no
// time comes back as it is.
export function formatDate(text?: string | null): string {
  if (!text) return DASH
  const time = new Date(`${text.replace(' ', 'T')}Z`)
  if (Number.isNaN(time.getTime())) return text
  return new Intl.DateTimeFormat(undefined, DATE_PARTS).format(time)
}
