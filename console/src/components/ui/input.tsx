import { Input as AriaInput, type InputProps as AriaInputProps } from 'react-aria-components';
import { cn } from '@/lib/utils';

export const inputClassName =
  'h-9 w-full min-w-0 rounded-md border border-input bg-transparent px-3 py-1 text-sm shadow-xs outline-none transition-[color,box-shadow] selection:bg-primary selection:text-primary-foreground placeholder:text-muted-foreground file:inline-flex file:h-7 file:border-0 file:bg-transparent file:text-sm file:font-medium disabled:pointer-events-none disabled:cursor-not-allowed disabled:opacity-50 dark:bg-input/30 focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 aria-invalid:border-destructive aria-invalid:ring-destructive/20 dark:aria-invalid:ring-destructive/40';

export interface InputProps extends Omit<AriaInputProps, 'className'> {
  className?: string;
}

export function Input({ className, type = 'text', ...props }: InputProps) {
  return <AriaInput data-slot="input" type={type} className={cn(inputClassName, className)} {...props} />;
}
