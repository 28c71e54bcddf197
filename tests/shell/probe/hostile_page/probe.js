// Tries every way for content of another origin to get into the program's
// web view, then reports what happened through the bridge.
const call = async (cmd, args = {}) => {
  const r = await fetch('zv://localhost/__zv/ipc', {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
    body: JSON.stringify({ cmd, args }),
  })
  return r.json()
}

const port = (await call('probe_port')).ok
const base = `http://127.0.0.1:${port}`
const results = {}
window.addEventListener('message', (e) => {
  results.opaqueFrame = String(e.data)
})

const frame = document.createElement('iframe')
frame.src = `${base}/frame`
document.body.appendChild(frame)

try {
  await fetch(`${base}/fetch`)
  results.fetch = 'loaded'
} catch {
  results.fetch = 'blocked'
}

const popup = window.open(`${base}/popup`)
results.popup = popup ? 'opened' : 'blocked'

const link = document.createElement('a')
link.href = `${base}/link`
document.body.appendChild(link)
link.click()

await new Promise((r) => setTimeout(r, 1000))
// Still here after the link: now leave by script; if that worked, the report
// below never comes.
setTimeout(() => call('probe_done', { ...results, stayed: location.origin }), 2000)
location.href = `${base}/top`
