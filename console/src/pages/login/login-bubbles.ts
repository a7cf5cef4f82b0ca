// The sign-in window's twelve bubbles: 6 to 18 px, on three paths, in cycles of 5.2 to 8.4 s,
// spread across the width.
//
// Under software rendering every frame in which something moves repaints the window. So the
// bubbles and the hero's figures move in steps on one shared tick of 10 a second, all at the
// same moments: the window paints 10 frames a second instead of 60, and none in between.
// Each of those frames costs the engine's main thread the same few milliseconds however little
// moves, and every native call that arrives meanwhile waits, so the tick is kept this slow.
// Each bubble's keyframes sit at 0, 50 and 100 %, and its steps are counted per half-cycle.
export const MOTION_TICKS_PER_SECOND = 10;

export interface Bubble {
  path: 0 | 1 | 2;
  sizePx: number;
  leftPercent: number;
  durationS: number;
  delayS: number;
  /** Steps per keyframe interval (half a cycle), so that each step falls on the shared tick. */
  stepsPerHalf: number;
  restPercent: number;
}

export const bubbles: readonly Bubble[] = Array.from({ length: 12 }, (_, index) => {
  const durationS = Math.round((5.2 + ((index * 3) % 5) * 0.8) * 10) / 10;
  return {
    path: (index % 3) as Bubble['path'],
    sizePx: 6 + ((index * 5) % 13),
    leftPercent: 4 + ((index * 37) % 88),
    durationS,
    // Multiples of 0.2 s, three ticks each.
    delayS: -Math.round(((index * 1.4) % 8) * 10) / 10,
    stepsPerHalf: Math.round((durationS * MOTION_TICKS_PER_SECOND) / 2),
    restPercent: 10 + ((index * 23) % 70),
  };
});
