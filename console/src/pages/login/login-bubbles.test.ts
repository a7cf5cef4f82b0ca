import { bubbles, MOTION_TICKS_PER_SECOND } from './login-bubbles';

const onTick = (seconds: number) =>
  Math.abs(seconds * MOTION_TICKS_PER_SECOND - Math.round(seconds * MOTION_TICKS_PER_SECOND)) < 1e-9;

describe('sign-in bubbles', () => {
  it('are twelve, 6 to 18 px, on three paths, in cycles of 5.2 to 8.4 s', () => {
    expect(bubbles).toHaveLength(12);
    expect(new Set(bubbles.map((bubble) => bubble.path))).toEqual(new Set([0, 1, 2]));
    for (const bubble of bubbles) {
      expect(bubble.sizePx).toBeGreaterThanOrEqual(6);
      expect(bubble.sizePx).toBeLessThanOrEqual(18);
      expect(bubble.durationS).toBeGreaterThanOrEqual(5.2);
      expect(bubble.durationS).toBeLessThanOrEqual(8.4);
    }
  });

  it('step only on the shared tick: start, every step and every half-cycle fall on it', () => {
    for (const bubble of bubbles) {
      expect(onTick(bubble.delayS)).toBe(true);
      expect(onTick(bubble.durationS / 2)).toBe(true);
      expect(bubble.stepsPerHalf).toBe((bubble.durationS / 2) * MOTION_TICKS_PER_SECOND);
    }
  });
});
