// Uses the native dialogs the way the interface does: the folder picker of the
// dialog feature, then the page's own confirm().
const call = async (cmd, args = {}) => {
  const r = await fetch('zv://localhost/__zv/ipc', {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
    body: JSON.stringify({ cmd, args }),
  })
  return r.json()
}

const folder = (await call('probe_folder')).ok
const picked = await call('plugin:dialog|open', {
  options: { directory: true, defaultPath: folder, title: 'Wybierz folder pobierania' },
})
const confirmed = window.confirm('Kontynuować?')
await call('probe_done', { picked, confirmed })
