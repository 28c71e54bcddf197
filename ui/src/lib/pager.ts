// The page list of the orders pager: every page while there are few, else the
// first, the last and the neighbours of the current one with gaps between.
export type PageListEntry = number | 'gap'

export function pageList(pageCount: number, page: number): PageListEntry[] {
  const n = pageCount
  const p = page
  if (n <= 7) return Array.from({ length: n }, (_, i) => i + 1)
  const out: PageListEntry[] = [1]
  if (p > 3) out.push('gap')
  for (let i = Math.max(2, p - 1); i <= Math.min(n - 1, p + 1); i++) out.push(i)
  if (p < n - 2) out.push('gap')
  out.push(n)
  return out
}

// A page beyond the last one (the licence choice or the sync took orders
// away) is moved onto the last page; nothing to do on page 1 or when nothing
// matches at all. Answers the page to fetch instead, or null.
export function clampedPage(answer: { orders: unknown[]; total: number }, page: number, pageSize: number): number | null {
  if (answer.orders.length > 0 || answer.total <= 0 || page <= 1) return null
  const last = Math.max(1, Math.ceil(answer.total / pageSize))
  return last < page ? last : null
}
