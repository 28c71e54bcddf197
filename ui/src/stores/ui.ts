import { defineStore } from 'pinia'

export type ToastKind = 'success' | 'error' | 'info'

export interface Toast {
  id: number
  kind: ToastKind
  message: string
}

export const TOAST_LIFETIME_MS = 5000

// Shared by the whole page and never reset, so an id is never reused.
let lastToastId = 0

export const useUiStore = defineStore('ui', {
  state: () => ({
    toasts: [] as Toast[],
  }),
  actions: {
    toast(kind: ToastKind, message: string, lifetimeMs = TOAST_LIFETIME_MS): void {
      const id = ++lastToastId
      this.toasts.push({ id, kind, message })
      setTimeout(() => this.dismiss(id), lifetimeMs)
    },
    dismiss(id: number): void {
      this.toasts = this.toasts.filter((toast) => toast.id !== id)
    },
  },
})
