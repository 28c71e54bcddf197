// The router the stores move the page with; set once when the router is made,
// so the stores do not depend on how (or with which history) it was built.
import type { Router } from 'vue-router'

let current: Router | null = null

export function setRouter(router: Router): void {
  current = router
}

export function replaceRoute(path: string): Promise<unknown> {
  if (!current) return Promise.reject(new Error('no router'))
  return current.replace(path)
}
