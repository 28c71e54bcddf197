// What each settings control sends, from the settings as they stand.
import { describe, expect, it } from 'vitest'
import {
  allLicencesPatch,
  licencePatch,
  allLicencesTicked,
  licenceTicked,
  printerOptions,
  printerPatch,
  printingPatch,
} from '../src/lib/settingsForm'
import { createInstallProgress } from '../src/lib/installProgress'

const abc = [
  { id: 'A', name: 'Lab A' },
  { id: 'B', name: 'Lab B' },
  { id: 'C', name: 'Lab C' },
]

describe('licence boxes', () => {
  it.each([
    ['all selected, untick B', [], abc, 'B', ['A', 'C']],
    ['A and C, tick B again covers all', ['A', 'C'], abc, 'B', []],
    ['only A of A, B: cannot untick the last', ['A'], abc.slice(0, 2), 'A', null],
    ['all of A, B selected as empty, untick A', [], abc.slice(0, 2), 'A', ['B']],
    ['only B, tick A adds it at the end', ['B'], abc, 'A', ['B', 'A']],
    // Ids the account no longer holds name no box and count for nothing.
    ['only a dropped id stored: every box counts as ticked, untick A', ['Z'], abc, 'A', ['B', 'C']],
    ['A and a dropped id, tick B: not every licence yet', ['A', 'Z'], abc, 'B', ['A', 'B']],
    ['A, B and a dropped id, tick C covers all', ['A', 'Z', 'B'], abc, 'C', []],
    ['A and a dropped id, untick A: the last held one stays', ['Z', 'A'], abc, 'A', null],
  ])('%s', (_name, selected, listed, id, expected) => {
    const patch = licencePatch(selected, listed, id)
    expect(patch === null ? null : patch.selectedLicenses).toEqual(expected)
  })

  it('the all row sends the empty list only when something is chosen', () => {
    expect(allLicencesPatch([])).toBeNull()
    expect(allLicencesPatch(['A'])).toEqual({ selectedLicenses: [] })
  })

  it.each([
    ['empty list', [], ['all', 'A', 'B', 'C']],
    ['B', ['B'], ['B']],
    ['B and a dropped id', ['Z', 'B'], ['B']],
    ['only a dropped id', ['Z'], ['all', 'A', 'B', 'C']],
    ['every listed id and a dropped one', ['C', 'Z', 'A', 'B'], ['all', 'A', 'B', 'C']],
  ])('ticked boxes for %s', (_name, selected, ticked) => {
    const shown = [
      ...(allLicencesTicked(selected, abc) ? ['all'] : []),
      ...abc.filter((l) => licenceTicked(selected, abc, l.id)).map((l) => l.id),
    ]
    expect(shown).toEqual(ticked)
  })
})

describe('printer choice', () => {
  it.each([
    ['none saved', null, ['PDF', 'Office'], ['', 'PDF', 'Office'], []],
    ['saved and listed', 'PDF', ['PDF'], ['', 'PDF'], []],
    ['saved but gone', 'Old', ['PDF'], ['', 'Old', 'PDF'], ['Old']],
    ['saved before the list loaded', 'PDF', [], ['', 'PDF'], ['PDF']],
  ])('%s', (_name, saved, printers, values, missing) => {
    const options = printerOptions(saved, printers)
    expect(options.map((o) => o.value)).toEqual(values)
    expect(options.filter((o) => o.missing).map((o) => o.value)).toEqual(missing)
  })

  it('the empty entry and printing off switch the dependants off in the same patch', () => {
    expect(printerPatch('PDF')).toEqual({ printerName: 'PDF' })
    expect(printerPatch('')).toEqual({ printerName: null, printingEnabled: false, autoPrint: false })
    expect(printingPatch(true)).toEqual({ printingEnabled: true })
    expect(printingPatch(false)).toEqual({ printingEnabled: false, autoPrint: false })
  })
})

describe('install progress', () => {
  const run = (messages: object[]) => {
    const seen: number[] = []
    const feed = createInstallProgress((p) => seen.push(p))
    for (const m of messages) feed(m as never)
    return seen
  }
  const chunk = (n: number) => ({ event: 'Progress', data: { chunkLength: n } })
  it.each([
    ['1 of 3, then 2 of 3', [{ event: 'Started', data: { contentLength: 3 } }, chunk(1), chunk(1)], [33, 67]],
    ['overflow stays at 100', [{ event: 'Started', data: { contentLength: 3 } }, chunk(2), chunk(5)], [67, 100]],
    ['no length: unknown throughout', [{ event: 'Started', data: {} }, chunk(1), chunk(1)], []],
    ['length 0: unknown', [{ event: 'Started', data: { contentLength: 0 } }, chunk(4)], []],
    ['Finished and others ignored', [{ event: 'Started', data: { contentLength: 4 } }, chunk(4), { event: 'Finished' }, { event: 'x' }], [100]],
  ])('%s', (_name, messages, expected) => {
    expect(run(messages)).toEqual(expected)
  })
})
