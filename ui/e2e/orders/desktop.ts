// A stand-in desktop for the loopback host: one application is the default
// for PDF files and folders and writes down each path it is given, so a test
// sees exactly what the core asked the desktop (through GIO) to open. Set it
// up before the host starts: the host inherits these XDG folders.
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'

export interface StandInDesktop {
  folder: string
  // Every path the desktop was asked to open, oldest first.
  opened(): string[]
}

export function standInDesktop(): StandInDesktop {
  const folder = mkdtempSync(join(tmpdir(), 'zv-e2e-desktop-'))
  const log = join(folder, 'opened.txt')
  const viewer = join(folder, 'viewer.sh')
  writeFileSync(viewer, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`)
  chmodSync(viewer, 0o755)
  mkdirSync(join(folder, 'data', 'applications'), { recursive: true })
  writeFileSync(
    join(folder, 'data', 'applications', 'zv-stand-in-viewer.desktop'),
    `[Desktop Entry]\nType=Application\nName=Stand-in viewer\nExec=${viewer} %f\nMimeType=application/pdf;inode/directory;\n`,
  )
  mkdirSync(join(folder, 'config'), { recursive: true })
  writeFileSync(
    join(folder, 'config', 'mimeapps.list'),
    '[Default Applications]\napplication/pdf=zv-stand-in-viewer.desktop\ninode/directory=zv-stand-in-viewer.desktop\n',
  )
  process.env.XDG_DATA_HOME = join(folder, 'data')
  process.env.XDG_CONFIG_HOME = join(folder, 'config')
  process.env.XDG_DATA_DIRS = `${join(folder, 'data')}:/usr/share`
  return {
    folder,
    opened: () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter((l) => l !== '') : []),
  }
}
