import type { ReactNode } from 'react';
import {
  OverlayArrow,
  Tooltip as AriaTooltip,
  TooltipTrigger as AriaTooltipTrigger,
  type TooltipProps as AriaTooltipProps,
  type TooltipTriggerComponentProps,
} from 'react-aria-components';
import { cn } from '@/lib/utils';

/** Wraps a focusable trigger and its `TooltipContent`; shows without delay. */
export function TooltipTrigger({ delay = 0, closeDelay = 0, ...props }: TooltipTriggerComponentProps) {
  return <AriaTooltipTrigger data-slot="tooltip-trigger" delay={delay} closeDelay={closeDelay} {...props} />;
}

// How far the arrow reaches out of the bubble, towards the trigger.
const ARROW_DEPTH = 6;

export interface TooltipContentProps extends Omit<AriaTooltipProps, 'className' | 'children'> {
  className?: string;
  children?: ReactNode;
}

export function TooltipContent({
  className,
  placement = 'top',
  offset = 4,
  crossOffset = 0,
  children,
  ...props
}: TooltipContentProps) {
  return (
    <AriaTooltip
      data-slot="tooltip-content"
      placement={placement}
      // The arrow sits outside the bubble, in the gap: its tip stays `offset` from the trigger.
      offset={offset + ARROW_DEPTH}
      crossOffset={crossOffset}
      className={cn(
        'z-50 max-w-80 rounded-md bg-foreground px-3 py-1.5 text-xs text-balance text-background data-[entering]:animate-kit-fade',
        className,
      )}
      {...props}
    >
      <OverlayArrow>
        {({ placement: side }) =>
          side === 'left' || side === 'right' ? (
            <svg width={ARROW_DEPTH} height={10} viewBox="0 0 6 10" className="block fill-foreground">
              <path d={side === 'left' ? 'M0 0 L6 5 L0 10' : 'M6 0 L0 5 L6 10'} />
            </svg>
          ) : (
            <svg width={10} height={ARROW_DEPTH} viewBox="0 0 10 6" className="block fill-foreground">
              <path d={side === 'bottom' ? 'M0 6 L5 0 L10 6' : 'M0 0 L5 6 L10 0'} />
            </svg>
          )
        }
      </OverlayArrow>
      {children}
    </AriaTooltip>
  );
}
