import {
  useEffect,
  useEffectEvent,
  useLayoutEffect,
  useRef,
  type CSSProperties,
  type HTMLAttributes,
  type ReactNode,
  type Ref,
  type RefObject,
} from 'react';
import { createPortal } from 'react-dom';
import { cn } from '@/lib/utils';
import {
  computeAnchoredPlacement,
  type Placement,
  type PlacementSide,
  type ViewportRect,
} from './anchored-placement';
import { useDialogPopoverRoot } from './dialog-popover-root';
import { pushLayer, type DismissReason } from './layer-stack';

export interface AnchoredLayerProps extends Omit<HTMLAttributes<HTMLDivElement>, 'children' | 'style'> {
  anchorRef: RefObject<HTMLElement | null>;
  children?: ReactNode;
  className?: string;
  gap?: number;
  matchAnchorWidth?: boolean;
  maxHeight?: number;
  onDismiss?: (reason: DismissReason) => void;
  open: boolean;
  placement?: Placement;
  restoreFocusOnDismiss?: boolean;
  style?: CSSProperties;
  surfaceRef?: Ref<HTMLDivElement>;
  viewportPadding?: number;
}

export function readViewport(): ViewportRect {
  const vv = window.visualViewport;
  if (vv) return { left: vv.offsetLeft, top: vv.offsetTop, width: vv.width, height: vv.height };
  return { left: 0, top: 0, width: window.innerWidth, height: window.innerHeight };
}

interface Position {
  left: number;
  top: number;
  maxHeight: number;
  minWidth: number | undefined;
  side: PlacementSide;
}

function samePosition(a: Position | null, b: Position): boolean {
  return (
    !!a &&
    a.left === b.left &&
    a.top === b.top &&
    a.maxHeight === b.maxHeight &&
    a.minWidth === b.minWidth &&
    a.side === b.side
  );
}

function assignRef<T>(ref: Ref<T> | undefined, value: T) {
  if (typeof ref === 'function') ref(value);
  else if (ref) (ref as { current: T }).current = value;
}

/**
 * A floating surface next to its anchor: placed by us, kept in place while anything moves,
 * and dismissed on an outside press, outside focus or Escape.
 */
export function AnchoredLayer({
  anchorRef,
  children,
  className,
  gap = 4,
  matchAnchorWidth = false,
  maxHeight = 320,
  onDismiss,
  open,
  placement = 'auto',
  restoreFocusOnDismiss = true,
  style,
  surfaceRef,
  viewportPadding = 8,
  ...surfaceProps
}: AnchoredLayerProps) {
  const dialogRoot = useDialogPopoverRoot();
  const surface = useRef<HTMLDivElement | null>(null);
  const position = useRef<Position | null>(null);

  // Written straight to the element: re-placing on scroll must not re-render the children.
  const place = useEffectEvent(() => {
    const anchor = anchorRef.current;
    const element = surface.current;
    if (!anchor || !element) return;
    const rect = anchor.getBoundingClientRect();
    const width = matchAnchorWidth ? Math.max(rect.width, element.offsetWidth) : element.offsetWidth;
    const height = Math.max(element.scrollHeight, element.offsetHeight);
    const result = computeAnchoredPlacement({
      anchor: rect,
      gap,
      maxHeight,
      padding: viewportPadding,
      placement,
      surfaceHeight: height,
      surfaceWidth: width,
      viewport: readViewport(),
    });
    let { left, top } = result;
    const root = dialogRoot?.current;
    if (root) {
      const rootRect = root.getBoundingClientRect();
      left -= rootRect.left;
      top -= rootRect.top;
    }
    const next: Position = {
      left,
      top,
      maxHeight: result.maxHeight,
      minWidth: matchAnchorWidth ? rect.width : undefined,
      side: result.side,
    };
    if (samePosition(position.current, next)) return;
    position.current = next;
    element.style.left = `${next.left}px`;
    element.style.top = `${next.top}px`;
    element.style.maxHeight = `${next.maxHeight}px`;
    element.style.minWidth = next.minWidth === undefined ? '' : `${next.minWidth}px`;
    element.style.visibility = '';
    element.dataset.side = next.side;
  });

  const dismissed = useRef(false);
  const dismiss = useEffectEvent((reason: DismissReason) => {
    if (dismissed.current) return;
    dismissed.current = true;
    onDismiss?.(reason);
    if (reason === 'escape' && restoreFocusOnDismiss) anchorRef.current?.focus();
  });

  useEffect(() => {
    if (!open) return;
    dismissed.current = false;
    return pushLayer({
      contains: (node) => !!(surface.current?.contains(node) || anchorRef.current?.contains(node)),
      dismiss: (reason) => dismiss(reason),
    });
  }, [open, anchorRef]);

  useLayoutEffect(() => {
    if (!open) {
      position.current = null;
      return;
    }
    place();
  });

  useEffect(() => {
    if (!open) return;
    const onChange = () => place();
    const observer = typeof ResizeObserver === 'function' ? new ResizeObserver(onChange) : null;
    if (anchorRef.current) observer?.observe(anchorRef.current);
    if (surface.current) observer?.observe(surface.current);
    window.addEventListener('resize', onChange);
    window.addEventListener('scroll', onChange, true);
    window.visualViewport?.addEventListener('resize', onChange);
    window.visualViewport?.addEventListener('scroll', onChange);
    return () => {
      observer?.disconnect();
      window.removeEventListener('resize', onChange);
      window.removeEventListener('scroll', onChange, true);
      window.visualViewport?.removeEventListener('resize', onChange);
      window.visualViewport?.removeEventListener('scroll', onChange);
    };
  }, [open, anchorRef]);

  if (!open) return null;
  const container = dialogRoot?.current ?? document.body;
  return createPortal(
    <div
      {...surfaceProps}
      ref={(element) => {
        surface.current = element;
        assignRef(surfaceRef, element);
      }}
      data-slot="dropdown-layer"
      className={cn(
        'fixed overflow-y-auto overscroll-contain rounded-md border bg-popover text-popover-foreground shadow-md outline-none animate-kit-in',
        dialogRoot ? 'z-[1]' : 'z-[100]',
        className,
      )}
      style={{ visibility: 'hidden', left: 0, top: 0, ...style }}
    >
      {children}
    </div>,
    container,
  );
}
