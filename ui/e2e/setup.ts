// Each test file's browser is closed when the file is done.
import { afterAll } from 'vitest'
import { closeBrowser } from './harness'

afterAll(async () => {
  await closeBrowser()
})
