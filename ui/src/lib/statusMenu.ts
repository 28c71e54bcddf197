// Where the floating status menu opens: below its badge while the estimated
// menu fits under it, else above it; never past the window's right edge.
export const MENU_WIDTH = 224
const ROW_HEIGHT = 38
const FRAME_HEIGHT = 64
const GAP = 6
const EDGE = 8

export interface MenuPlace {
  left: number
  top?: number
  bottom?: number
}

export function menuPlacement(
  rect: { left: number; top: number; bottom: number },
  choiceCount: number,
  viewport: { width: number; height: number },
): MenuPlace {
  const height = choiceCount * ROW_HEIGHT + FRAME_HEIGHT
  const left = Math.min(rect.left, viewport.width - MENU_WIDTH - EDGE)
  const below = viewport.height - rect.bottom
  if (below < height + 12) return { left, bottom: viewport.height - rect.top + GAP }
  return { left, top: rect.bottom + GAP }
}
