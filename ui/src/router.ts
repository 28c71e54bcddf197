import {
  createRouter,
  createWebHistory,
  type NavigationGuardWithThis,
  type Router,
  type RouterHistory,
  type RouteRecordRaw,
} from 'vue-router'
import { log, LogLevel } from './bridge'
import { setRouter } from './lib/navigation'
import { useAuthStore } from './stores/auth'

// Each screen's code is loaded when its route is first entered. "/" has no
// name of its own: a navigation there lands on its child `orders`.
export const routes: RouteRecordRaw[] = [
  { path: '/login', name: 'login', component: () => import('./pages/LoginPage.vue') },
  {
    path: '/',
    component: () => import('./pages/AppLayout.vue'),
    children: [
      { path: '', name: 'orders', component: () => import('./pages/OrdersPage.vue') },
      { path: 'settings', name: 'settings', component: () => import('./pages/SettingsPage.vue') },
    ],
  },
]

// No screen before the saved session has been tried; signed-out pages stay on
// the login screen and signed-in pages away from it.
export const sessionGuard: NavigationGuardWithThis<undefined> = async (to) => {
  const auth = useAuthStore()
  if (auth.restoring) await auth.restore()
  if (to.name !== 'login' && !auth.isAuthenticated) return { name: 'login' }
  if (to.name === 'login' && auth.isAuthenticated) return { name: 'orders' }
  return true
}

export function createAppRouter(history: RouterHistory = createWebHistory(), table: RouteRecordRaw[] = routes): Router {
  const router = createRouter({ history, routes: table })
  router.beforeEach(sessionGuard)
  // Every screen the router settles on goes into the program's log, the
  // first one included: when that is the screen at the address the page
  // opened with, the address never changes and nothing else tells it.
  router.afterEach((to, _from, failure) => {
    if (!failure) log(LogLevel.Info, `page route: ${to.path}`).catch(() => {})
  })
  setRouter(router)
  return router
}
