import { createContext, useContext, type HTMLAttributes, type ReactNode } from 'react';
import { Label, ProgressBar, type ProgressBarProps } from 'react-aria-components';
import { cn } from '@/lib/utils';

interface ProgressState {
  percentage: number | undefined;
  valueText: string | undefined;
  isIndeterminate: boolean;
}

const ProgressContext = createContext<ProgressState | null>(null);

/** The state of the enclosing `Progress`. */
export function useProgress(): ProgressState {
  const state = useContext(ProgressContext);
  if (!state) throw new Error('useProgress must be used within a Progress.');
  return state;
}

export interface ProgressProps extends Omit<ProgressBarProps, 'className' | 'children'> {
  className?: string;
  children?: ReactNode;
}

/** A progress bar; without children it renders just the track. */
export function Progress({ className, children, ...props }: ProgressProps) {
  return (
    <ProgressBar
      data-slot="progress"
      className={cn('flex w-full flex-wrap items-center gap-x-2 gap-y-1.5', className)}
      {...props}
    >
      {({ percentage, valueText, isIndeterminate }) => (
        <ProgressContext.Provider value={{ percentage, valueText, isIndeterminate }}>
          {children ?? <ProgressTrack />}
        </ProgressContext.Provider>
      )}
    </ProgressBar>
  );
}

export function ProgressTrack({ className, children, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      data-slot="progress-track"
      className={cn('relative h-2 w-full basis-full overflow-hidden rounded-full bg-primary/20', className)}
      {...props}
    >
      {children ?? <ProgressIndicator />}
    </div>
  );
}

export function ProgressIndicator({ className, style, ...props }: HTMLAttributes<HTMLDivElement>) {
  const { percentage, isIndeterminate } = useProgress();
  const width = isIndeterminate ? 100 : (percentage ?? 0);
  return (
    <div
      data-slot="progress-indicator"
      className={cn('h-full bg-primary transition-[width]', isIndeterminate && 'animate-pulse', className)}
      style={{ width: `${width}%`, ...style }}
      {...props}
    />
  );
}

export function ProgressLabel({ className, ...props }: HTMLAttributes<HTMLLabelElement>) {
  return <Label data-slot="progress-label" className={cn('text-sm font-medium', className)} {...props} />;
}

export interface ProgressValueProps extends Omit<HTMLAttributes<HTMLSpanElement>, 'children'> {
  children?: (valueText: string | undefined) => ReactNode;
}

export function ProgressValue({ className, children, ...props }: ProgressValueProps) {
  const { valueText } = useProgress();
  return (
    <span
      data-slot="progress-value"
      className={cn('ml-auto text-sm text-muted-foreground tabular-nums', className)}
      {...props}
    >
      {children ? children(valueText) : valueText}
    </span>
  );
}
