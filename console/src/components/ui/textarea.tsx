import { TextArea as AriaTextArea, type TextAreaProps as AriaTextAreaProps } from 'react-aria-components';
import { cn } from '@/lib/utils';

export interface TextareaProps extends Omit<AriaTextAreaProps, 'className'> {
  className?: string;
}

export function Textarea({ className, ...props }: TextareaProps) {
  return (
    <AriaTextArea
      data-slot="textarea"
      className={cn(
        'field-sizing-content flex min-h-16 w-full rounded-md border border-input bg-transparent px-3 py-2 text-sm shadow-xs outline-none transition-[color,box-shadow] placeholder:text-muted-foreground disabled:cursor-not-allowed disabled:opacity-50 dark:bg-input/30 focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 aria-invalid:border-destructive aria-invalid:ring-destructive/20',
        className,
      )}
      {...props}
    />
  );
}
