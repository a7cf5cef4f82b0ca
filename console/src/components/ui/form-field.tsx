import type { ReactNode } from 'react';
import { cn } from '@/lib/utils';

export interface FormFieldProps {
  id: string;
  label: ReactNode;
  children: ReactNode;
  className?: string;
}

/** A small muted label above its control, bound by `id`. */
export function FormField({ id, label, children, className }: FormFieldProps) {
  return (
    <div data-slot="form-field" className={cn('flex min-w-0 flex-col gap-1.5', className)}>
      <label htmlFor={id} id={`${id}-label`} className="text-xs font-medium text-muted-foreground">
        {label}
      </label>
      {children}
    </div>
  );
}
