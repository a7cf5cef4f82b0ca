import { computeAnchoredPlacement, type AnchorRect, type PlacementInput } from './anchored-placement';

const viewport = { left: 0, top: 0, width: 1000, height: 800 };

function anchorAt(left: number, top: number, width = 200, height = 36): AnchorRect {
  return { left, top, right: left + width, bottom: top + height, width };
}

function place(overrides: Partial<PlacementInput>) {
  return computeAnchoredPlacement({
    anchor: anchorAt(100, 100),
    gap: 4,
    maxHeight: 320,
    padding: 8,
    placement: 'auto',
    surfaceHeight: 200,
    surfaceWidth: 200,
    viewport,
    ...overrides,
  });
}

describe('flipping', () => {
  test('a list with too little room below and more above opens upwards', () => {
    // 120 px of room below (after padding and gap), 500 px above.
    const anchor = anchorAt(100, 512, 200, 156);
    const result = place({ anchor, surfaceHeight: 300, maxHeight: 600 });
    expect(result.side).toBe('top');
    expect(result.maxHeight).toBe(500);
    expect(result.top).toBe(512 - 4 - 300);
  });

  test('with less room above than below it stays below and shrinks to the room', () => {
    // 120 below, 100 above.
    const anchor = anchorAt(100, 112, 200, 556);
    const result = place({ anchor, surfaceHeight: 300 });
    expect(result).toEqual({ side: 'bottom', maxHeight: 120, top: 668 + 4, left: 100 });
  });

  test('only the opposite side is tried, never a third', () => {
    // A right placement with no room on either side does not move below.
    const anchor = anchorAt(400, 300, 200, 36);
    expect(place({ anchor, placement: 'right-start', surfaceWidth: 390 }).side).toBe('right');
    // 392 free on the right is short of 450; the left (388) is not more: stays right.
    expect(place({ anchor, placement: 'right', surfaceWidth: 450 }).side).toBe('right');
    expect(place({ anchor: anchorAt(600, 300), placement: 'right', surfaceWidth: 300 }).side).toBe('left');
  });

  test('the height needed to flip is capped by the maximum height', () => {
    // 150 px below: a 600 px surface capped at 140 fits, so no flip.
    const anchor = anchorAt(100, 602);
    expect(place({ anchor, surfaceHeight: 600, maxHeight: 140 }).side).toBe('bottom');
    expect(place({ anchor, surfaceHeight: 600, maxHeight: 160 }).side).toBe('top');
  });
});

describe('clamping against each edge', () => {
  test.each([
    ['left edge', { anchor: anchorAt(2, 100, 40) }, { left: 8 }],
    ['right edge', { anchor: anchorAt(900, 100, 90) }, { left: 1000 - 8 - 200 }],
    [
      'bottom-end aligns right edges',
      { anchor: anchorAt(500, 100, 100), placement: 'bottom-end' },
      { left: 400 },
    ],
    [
      'bottom-end near the left edge',
      { anchor: anchorAt(10, 100, 100), placement: 'bottom-end' },
      { left: 8 },
    ],
    ['top edge (side placement)', { anchor: anchorAt(100, 2), placement: 'right' }, { top: 8, left: 304 }],
    [
      'bottom edge (side placement)',
      { anchor: anchorAt(100, 780, 200, 20), placement: 'left-start' },
      { top: 800 - 8 - 200 },
    ],
    [
      'right-end aligns bottoms',
      { anchor: anchorAt(100, 400, 200, 36), placement: 'right-end' },
      { top: 436 - 200 },
    ],
    [
      'surface wider than the room starts at the padding',
      { anchor: anchorAt(100, 100), surfaceWidth: 1200 },
      { left: 8 },
    ],
  ] as const)('%s', (_name, overrides, expected) => {
    expect(place(overrides)).toMatchObject(expected);
  });

  test('the visual viewport offset counts', () => {
    const result = place({
      anchor: anchorAt(105, 300, 20),
      viewport: { left: 100, top: 50, width: 400, height: 400 },
    });
    expect(result.left).toBe(108);
    expect(
      place({ anchor: anchorAt(450, 300, 20), viewport: { left: 100, top: 50, width: 400, height: 400 } })
        .left,
    ).toBe(500 - 8 - 200);
  });
});

describe('maximum height', () => {
  test('never more than the maximum, never below zero', () => {
    expect(place({ surfaceHeight: 2000 }).maxHeight).toBe(320);
    // An anchor filling a 20 px high viewport leaves no room on either side.
    const squeezed = place({
      anchor: anchorAt(100, 0, 200, 20),
      surfaceHeight: 100,
      viewport: { left: 0, top: 0, width: 1000, height: 20 },
    });
    expect(squeezed).toMatchObject({ side: 'bottom', maxHeight: 0, top: 24 });
  });
  test('side placements use the viewport height less the padding', () => {
    const short = { left: 0, top: 0, width: 1000, height: 300 };
    expect(place({ placement: 'right', viewport: short, surfaceHeight: 500 }).maxHeight).toBe(284);
    expect(place({ placement: 'left', viewport: short, surfaceHeight: 500, maxHeight: 100 }).maxHeight).toBe(
      100,
    );
  });
});
