// Where a floating surface goes next to its anchor: on the preferred side, or on the opposite
// side when only that one has more room, then clamped into the viewport. Never a third side.

export type PlacementSide = 'top' | 'bottom' | 'left' | 'right';
export type Placement = 'auto' | PlacementSide | `${PlacementSide}-start` | `${PlacementSide}-end`;

export interface AnchorRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
}

export interface ViewportRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface PlacementInput {
  anchor: AnchorRect;
  gap: number;
  maxHeight: number;
  padding: number;
  placement: Placement | string;
  surfaceHeight: number;
  surfaceWidth: number;
  viewport: ViewportRect;
}

export interface PlacementResult {
  left: number;
  top: number;
  maxHeight: number;
  side: PlacementSide;
}

export function placementSide(placement: string): PlacementSide {
  if (placement.startsWith('top')) return 'top';
  if (placement.startsWith('left')) return 'left';
  if (placement.startsWith('right')) return 'right';
  return 'bottom';
}

const opposite: Record<PlacementSide, PlacementSide> = {
  top: 'bottom',
  bottom: 'top',
  left: 'right',
  right: 'left',
};

/** Clamps into [low, high]; an empty range gives its lower bound. */
function clamp(value: number, low: number, high: number): number {
  if (high < low) return low;
  return Math.min(Math.max(value, low), high);
}

export function computeAnchoredPlacement({
  anchor,
  gap,
  maxHeight,
  padding,
  placement,
  surfaceHeight,
  surfaceWidth,
  viewport,
}: PlacementInput): PlacementResult {
  const preferred = placementSide(placement);
  const alignEnd = placement.endsWith('-end');
  const vertical = preferred === 'top' || preferred === 'bottom';
  const needed = vertical ? Math.min(surfaceHeight, maxHeight) : surfaceWidth;
  const viewportRight = viewport.left + viewport.width;
  const viewportBottom = viewport.top + viewport.height;
  const space: Record<PlacementSide, number> = {
    top: anchor.top - viewport.top - padding - gap,
    bottom: viewportBottom - anchor.bottom - padding - gap,
    left: anchor.left - viewport.left - padding - gap,
    right: viewportRight - anchor.right - padding - gap,
  };
  const other = opposite[preferred];
  const side = space[preferred] < needed && space[other] > space[preferred] ? other : preferred;

  if (side === 'top' || side === 'bottom') {
    const usedMaxHeight = Math.max(0, Math.min(space[side], maxHeight));
    const height = Math.min(surfaceHeight, usedMaxHeight);
    const wantedLeft = alignEnd ? anchor.right - surfaceWidth : anchor.left;
    const left = clamp(wantedLeft, viewport.left + padding, viewportRight - padding - surfaceWidth);
    const top = side === 'bottom' ? anchor.bottom + gap : anchor.top - gap - height;
    return { left, top, maxHeight: usedMaxHeight, side };
  }

  const usedMaxHeight = Math.max(0, Math.min(viewport.height - 2 * padding, maxHeight));
  const height = Math.min(surfaceHeight, usedMaxHeight);
  const left = side === 'right' ? anchor.right + gap : anchor.left - gap - surfaceWidth;
  const anchorBottom = anchor.bottom;
  const wantedTop = alignEnd ? anchorBottom - height : anchor.top;
  const top = clamp(wantedTop, viewport.top + padding, viewportBottom - padding - height);
  return { left, top, maxHeight: usedMaxHeight, side };
}
