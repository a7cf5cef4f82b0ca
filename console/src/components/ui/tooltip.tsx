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
      offset={offset + 6}
      crossOffset={crossOffset}
      className={cn(
        'z-50 max-w-80 rounded-md bg-foreground px-3 py-1.5 text-xs text-balance text-background data-[entering]:animate-kit-fade',
        className,
      )}
      {...props}
    >
      <OverlayArrow className="group">
        <svg
          width={10}
          height={6}
          viewBox="0 0 10 6"
          className="block fill-foreground group-data-[placement=bottom]:rotate-180 group-data-[placement=left]:-rotate-90 group-data-[placement=right]:rotate-90"
        >
          <path d="M0 0 L5 6 L10 0" />
        </svg>
      </OverlayArrow>
      {children}
    </AriaTooltip>
  );
}
