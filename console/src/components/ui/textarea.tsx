import { useLayoutEffect, useRef, type Ref } from 'react';
import { TextArea as AriaTextArea, type TextAreaProps as AriaTextAreaProps } from 'react-aria-components';
import { cn } from '@/lib/utils';

export interface TextareaProps extends Omit<AriaTextAreaProps, 'className'> {
  className?: string;
  ref?: Ref<HTMLTextAreaElement>;
}

// Engines without content-sized fields grow the box by hand.
const sizesItself =
  typeof CSS !== 'undefined' && typeof CSS.supports === 'function' && CSS.supports('field-sizing', 'content');

function grow(element: HTMLTextAreaElement | null) {
  if (!element || sizesItself) return;
  element.style.height = 'auto';
  element.style.height = `${element.scrollHeight + element.offsetHeight - element.clientHeight}px`;
}

export function Textarea({ className, ref, onInput, value, ...props }: TextareaProps) {
  const own = useRef<HTMLTextAreaElement | null>(null);
  useLayoutEffect(() => grow(own.current), [value]);
  return (
    <AriaTextArea
      data-slot="textarea"
      ref={(element) => {
        own.current = element;
        if (typeof ref === 'function') ref(element);
        else if (ref) (ref as { current: HTMLTextAreaElement | null }).current = element;
      }}
      value={value}
      onInput={(event) => {
        grow(event.currentTarget);
        onInput?.(event);
      }}
      className={cn(
        'field-sizing-content flex min-h-16 w-full rounded-md border border-input bg-transparent px-3 py-2 text-sm shadow-xs outline-none transition-[color,box-shadow] placeholder:text-muted-foreground disabled:cursor-not-allowed disabled:opacity-50 dark:bg-input/30 focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50 aria-invalid:border-destructive aria-invalid:ring-destructive/20',
        className,
      )}
      {...props}
    />
  );
}
