import { Label as AriaLabel, type LabelProps as AriaLabelProps } from 'react-aria-components';
import { cn } from '@/lib/utils';

export function Label({ className, ...props }: AriaLabelProps) {
  return (
    <AriaLabel
      data-slot="label"
      className={cn(
        'flex select-none items-center gap-2 text-sm font-medium leading-none peer-disabled:cursor-not-allowed peer-disabled:opacity-50 peer-data-[disabled]:opacity-50 group-data-[disabled]:pointer-events-none group-data-[disabled]:opacity-50',
        className,
      )}
      {...props}
    />
  );
}
