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

// One licence box clicked. The effective set is the stored list, or every
// listed licence while the list is empty; the last ticked licence cannot be
// unticked, and a set that covers every listed licence is sent as the empty list.
export function licencePatch(selected: readonly string[], listed: readonly LicenceEntry[], id: string): Patch | null {
  const effective = selected.length > 0 ? [...selected] : listed.map((l) => l.id)
  const at = effective.indexOf(id)
  if (at >= 0) {
    if (effective.length === 1) return null
    effective.splice(at, 1)
  } else {
    effective.push(id)
  }
  return { selectedLicenses: effective.length === listed.length ? [] : effective }
}

export function licenceTicked(selected: readonly string[], id: string): boolean {
  return selected.length === 0 || selected.includes(id)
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
