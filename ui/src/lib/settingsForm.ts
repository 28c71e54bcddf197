// What the settings screen sends for each control, worked out from the
// settings as they stand. Every function answers the patch to send, or null
// when the click changes nothing.

import type { SettingsPatch } from '../bridge/models'

export type Patch = SettingsPatch

export interface LicenceEntry {
  id: string
  name: string
}

// All licences: an empty list means every licence, so there is nothing to do
// when it is empty already.
export function allLicencesPatch(selected: readonly string[]): Patch | null {
  return selected.length === 0 ? null : { selectedLicenses: [] }
}

// The stored ids that the account still holds, in their stored order. An id
// the service no longer lists names no box, so it neither counts towards
// "every licence" nor keeps a listed box from showing what the filter does.
function heldLicences(selected: readonly string[], listed: readonly LicenceEntry[]): string[] {
  return selected.filter((id) => listed.some((l) => l.id === id))
}

// The licences whose boxes show ticked: the held stored ids, or every listed
// licence while none is held (an empty list means every licence).
export function effectiveLicences(selected: readonly string[], listed: readonly LicenceEntry[]): string[] {
  const held = heldLicences(selected, listed)
  return held.length > 0 ? held : listed.map((l) => l.id)
}

// One licence box clicked. The last ticked licence cannot be unticked, and a
// set that covers every listed licence is sent as the empty list.
export function licencePatch(selected: readonly string[], listed: readonly LicenceEntry[], id: string): Patch | null {
  const effective = effectiveLicences(selected, listed)
  const at = effective.indexOf(id)
  if (at >= 0) {
    if (effective.length === 1) return null
    effective.splice(at, 1)
  } else {
    effective.push(id)
  }
  return { selectedLicenses: effective.length === listed.length ? [] : effective }
}

export function licenceTicked(selected: readonly string[], listed: readonly LicenceEntry[], id: string): boolean {
  return effectiveLicences(selected, listed).includes(id)
}

// The all row: ticked while the boxes cover every listed licence.
export function allLicencesTicked(selected: readonly string[], listed: readonly LicenceEntry[]): boolean {
  return effectiveLicences(selected, listed).length === listed.length
}

export interface PrinterOption {
  value: string
  name: string
  missing: boolean
}

// The printer drop-down: the empty entry, the saved printer when the system no
// longer lists it (marked missing), then every listed printer in its order.
export function printerOptions(saved: string | null, printers: readonly string[]): PrinterOption[] {
  const options: PrinterOption[] = [{ value: '', name: '', missing: false }]
  if (saved && !printers.includes(saved)) options.push({ value: saved, name: saved, missing: true })
  for (const p of printers) options.push({ value: p, name: p, missing: false })
  return options
}

// A printer chosen; the empty entry clears the printer and both printing switches.
export function printerPatch(value: string): Patch {
  return value ? { printerName: value } : { printerName: null, printingEnabled: false, autoPrint: false }
}

// Printing off takes automatic printing with it.
export function printingPatch(on: boolean): Patch {
  return on ? { printingEnabled: true } : { printingEnabled: false, autoPrint: false }
}
