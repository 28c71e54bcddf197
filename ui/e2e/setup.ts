// Each test file's browser is closed, and the folders it made outside its
// tests removed, when the file is done.
import { afterAll } from 'vitest'
import { closeBrowser, removeFileFolders } from './harness'

afterAll(async () => {
  await closeBrowser()
  removeFileFolders()
})
