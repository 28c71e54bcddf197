// Spinners (`animate-spin`) turn once a second. The stylesheet turns them in
// eight steps (steps(8)); where the web view lets an animation ask for fewer
// frames (WebKit's per-animation frame rate, which the shell turns on), they
// turn linearly, sampled SPINNER_FRAME_RATE times a second, instead: the same
// eight positions a turn, but WebKit then draws every spinner and the sync
// arc (whose rate divides this one) in the same rendering updates, where
// steps would tick at each spinner's own phase.
export const SPINNER_FRAME_RATE = 8
export const FRAME_RATES_ATTRIBUTE = 'data-animation-frame-rates'

type WithFrameRate = CSSAnimation & { frameRate: number | null }

export function registerSpinnerFrames(doc: Document = document): void {
  if (typeof Animation === 'undefined' || !('frameRate' in Animation.prototype)) return
  doc.documentElement.setAttribute(FRAME_RATES_ATTRIBUTE, '')
  doc.addEventListener(
    'animationstart',
    (e) => {
      if (e.animationName !== 'spin' || !(e.target instanceof Element)) return
      for (const animation of e.target.getAnimations()) {
        if (animation instanceof CSSAnimation && animation.animationName === 'spin')
          (animation as WithFrameRate).frameRate = SPINNER_FRAME_RATE
      }
    },
    true,
  )
}
