import type { Ref } from 'react';
import { cva, type VariantProps } from 'class-variance-authority';
import {
  Button as AriaButton,
  Link as AriaLink,
  type ButtonProps as AriaButtonProps,
  type LinkProps as AriaLinkProps,
} from 'react-aria-components';
import { cn } from '@/lib/utils';

export const buttonVariants = cva(
  "inline-flex shrink-0 items-center justify-center gap-2 whitespace-nowrap rounded-md text-sm font-medium outline-none transition-[color,background-color,border-color,box-shadow] select-none focus-visible:ring-[3px] focus-visible:ring-ring/50 disabled:pointer-events-none disabled:opacity-50 data-[disabled]:pointer-events-none data-[disabled]:opacity-50 aria-invalid:border-destructive [&_svg]:pointer-events-none [&_svg]:shrink-0 [&_svg:not([class*='size-'])]:size-4",
  {
    variants: {
      variant: {
        default:
          'bg-primary text-primary-foreground shadow-xs hover:bg-primary/90 data-[pressed]:bg-primary/85',
        outline:
          'border bg-background shadow-xs hover:bg-accent hover:text-accent-foreground dark:border-input dark:bg-input/30 dark:hover:bg-input/50',
        secondary: 'bg-secondary text-secondary-foreground shadow-xs hover:bg-secondary/80',
        ghost: 'hover:bg-accent hover:text-accent-foreground dark:hover:bg-accent/50',
        destructive:
          'bg-destructive text-white shadow-xs hover:bg-destructive/90 focus-visible:ring-destructive/30 dark:bg-destructive/70',
        link: 'text-primary underline-offset-4 hover:underline dark:text-[color-mix(in_oklab,var(--primary)_55%,white)]',
      },
      size: {
        default: 'h-9 px-4 py-2 has-[>[data-icon=inline-start]]:pl-3 has-[>[data-icon=inline-end]]:pr-3',
        xs: "h-6 gap-1 rounded-md px-2 text-xs has-[>[data-icon=inline-start]]:pl-1.5 has-[>[data-icon=inline-end]]:pr-1.5 [&_svg:not([class*='size-'])]:size-3",
        sm: 'h-7 gap-1.5 rounded-md px-3 has-[>[data-icon=inline-start]]:pl-2 has-[>[data-icon=inline-end]]:pr-2',
        lg: 'h-10 rounded-md px-6 has-[>[data-icon=inline-start]]:pl-4 has-[>[data-icon=inline-end]]:pr-4',
        icon: 'size-9',
        'icon-xs': "size-6 rounded-md [&_svg:not([class*='size-'])]:size-3",
        'icon-sm': 'size-7',
        'icon-lg': 'size-10',
      },
    },
    defaultVariants: { variant: 'default', size: 'default' },
  },
);

export type ButtonVariant = NonNullable<VariantProps<typeof buttonVariants>['variant']>;
export type ButtonSize = NonNullable<VariantProps<typeof buttonVariants>['size']>;

export interface ButtonProps extends Omit<AriaButtonProps, 'className'> {
  className?: string;
  variant?: ButtonVariant;
  size?: ButtonSize;
  /** Also accepted in the DOM spelling so that callers can pass `disabled`. */
  disabled?: boolean;
  title?: string;
  ref?: Ref<HTMLButtonElement>;
}

export function Button({
  className,
  variant = 'default',
  size = 'default',
  disabled,
  isDisabled,
  ...props
}: ButtonProps) {
  return (
    <AriaButton
      data-slot="button"
      data-variant={variant}
      data-size={size}
      isDisabled={isDisabled ?? disabled}
      className={cn(buttonVariants({ variant, size }), className)}
      {...props}
    />
  );
}

export interface ButtonLinkProps extends Omit<AriaLinkProps, 'className'> {
  className?: string;
  variant?: ButtonVariant;
  size?: ButtonSize;
}

/** A link that looks like a button. */
export function ButtonLink({ className, variant = 'default', size = 'default', ...props }: ButtonLinkProps) {
  return (
    <AriaLink
      data-slot="button"
      data-variant={variant}
      data-size={size}
      className={cn(buttonVariants({ variant, size }), className)}
      {...props}
    />
  );
}
