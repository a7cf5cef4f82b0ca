import { Check, Minus } from 'lucide-react';
import type { ReactNode } from 'react';
import { Checkbox as AriaCheckbox, type CheckboxProps as AriaCheckboxProps } from 'react-aria-components';
import { cn } from '@/lib/utils';

export interface CheckboxProps extends Omit<AriaCheckboxProps, 'className' | 'children'> {
  className?: string;
  children?: ReactNode;
}

export function Checkbox({ className, children, ...props }: CheckboxProps) {
  return (
    <AriaCheckbox
      data-slot="checkbox"
      className={cn(
        'group inline-flex items-center gap-2 text-sm outline-none data-[disabled]:cursor-not-allowed data-[disabled]:opacity-50',
        className,
      )}
      {...props}
    >
      {({ isSelected, isIndeterminate }) => (
        <>
          <span
            className={cn(
              'grid size-4 shrink-0 place-items-center rounded-[4px] border border-input shadow-xs transition-shadow dark:bg-input/30',
              'group-data-[focus-visible]:border-ring group-data-[focus-visible]:ring-[3px] group-data-[focus-visible]:ring-ring/50',
              'group-data-[invalid]:border-destructive',
              (isSelected || isIndeterminate) &&
                'border-primary bg-primary text-primary-foreground dark:bg-primary',
            )}
          >
            {(isSelected || isIndeterminate) && (
              <span data-slot="checkbox-indicator" className="grid place-items-center">
                {isIndeterminate ? <Minus className="size-3.5" /> : <Check className="size-3.5" />}
              </span>
            )}
          </span>
          {children}
        </>
      )}
    </AriaCheckbox>
  );
}
