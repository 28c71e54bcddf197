// Sends arguments of the wrong type to every feature command the shell
// answers. Each call must be answered with an error (and nothing else
// happen: no dialog opens, nothing is opened); the program must live on to
// take the report.
const call = async (cmd, args = {}) => {
  const r = await fetch('zv://localhost/__zv/ipc', {
    method: 'POST',
    headers: { 'Content-Type': 'text/plain;charset=UTF-8' },
    body: JSON.stringify({ cmd, args }),
  })
  return r.json()
}

// Commands that take no arguments have no wrong types; they are listed so
// that every command the shell answers is named here.
const noArguments = []
const table = {
  'plugin:event|listen': [{ event: 5, handler: 1 }, { event: 'x', handler: 'one' }, { event: 'x' }, { handler: 1 }],
  'plugin:event|unlisten': [{ event: [], eventId: 1 }, { event: 'x', eventId: '1' }, { event: 'x', eventId: 1.5 }],
  'plugin:event|emit': [{ event: {} }, {}],
  'plugin:event|emit_to': [{ event: 7, payload: 1 }],
  'plugin:app|version': noArguments,
  'plugin:app|name': noArguments,
  'plugin:app|identifier': noArguments,
  'plugin:app|shell_version': noArguments,
  'plugin:app|supports_multiple_windows': noArguments,
  'plugin:log|log': [{ level: 'error', message: 'x' }, { level: 3, message: 5 }, { level: 3, message: 'x', location: [] }],
  'plugin:dialog|open': [
    { options: 'folder' },
    { options: { directory: 'yes' } },
    { options: { multiple: 1 } },
    { options: { title: 5 } },
    { options: { defaultPath: ['/tmp'] } },
  ],
  'plugin:dialog|save': [{ options: [] }, { options: { defaultPath: 7 } }],
  'plugin:dialog|message': [{ message: 5 }, { message: 'x', title: {} }, { message: 'x', kind: 1 }, { message: 'x', cancelButtonLabel: true }],
  'plugin:opener|open_url': [{ url: 5 }, {}, { url: ['https://example.org'] }],
  'plugin:opener|reveal_item_in_dir': [{ path: 5 }, { paths: '/tmp' }, { paths: [5] }, {}],
  'plugin:process|restart': noArguments,
  'plugin:window-state|filename': noArguments,
  'plugin:window-state|save_window_state': noArguments,
  'plugin:window-state|restore_state': [{ label: 5 }, { label: ['main'] }],
  'plugin:updater|check': noArguments,
  'plugin:updater|download': [{ rid: 'one' }, { rid: 1, onEvent: 5 }, {}],
  'plugin:updater|download_and_install': [{ rid: [] }, { rid: 1, onEvent: 'no channel' }],
  'plugin:updater|install': [{ rid: '1' }, {}],
  'plugin:resources|close': [{ rid: 'one' }, { rid: {} }, {}],
}

const features = (await call('probe_features')).ok
const unlisted = features.filter((name) => !(name in table))
const unknown = Object.keys(table).filter((name) => !features.includes(name))
const accepted = []
let refused = 0
for (const [cmd, cases] of Object.entries(table)) {
  for (const args of cases) {
    const answer = await call(cmd, args)
    if ('err' in answer) refused += 1
    else accepted.push({ cmd, args, answer })
  }
}
// Still answering after all of it.
const version = await call('plugin:app|version')
await call('probe_done', { features: features.length, unlisted, unknown, refused, accepted, version })
