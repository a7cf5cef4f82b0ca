import { cloneElement, isValidElement, type HTMLAttributes, type ReactElement } from 'react';
import { cva, type VariantProps } from 'class-variance-authority';
import { cn } from '@/lib/utils';

export const badgeVariants = cva(
  'inline-flex h-5 w-fit shrink-0 items-center justify-center gap-1 overflow-hidden whitespace-nowrap rounded-full border px-2 text-xs font-medium transition-colors [&>svg]:pointer-events-none [&>svg]:size-3',
  {
    variants: {
      variant: {
        default: 'border-transparent bg-primary text-primary-foreground',
        secondary: 'border-transparent bg-secondary text-secondary-foreground',
        destructive: 'border-transparent bg-destructive text-white dark:bg-destructive/70',
        outline: 'text-foreground',
        ghost: 'border-transparent text-foreground hover:bg-accent',
        link: 'border-transparent text-primary underline-offset-4 hover:underline dark:text-[color-mix(in_oklab,var(--primary)_55%,white)]',
      },
    },
    defaultVariants: { variant: 'default' },
  },
);

export type BadgeVariant = NonNullable<VariantProps<typeof badgeVariants>['variant']>;

export interface BadgeProps extends HTMLAttributes<HTMLSpanElement> {
  variant?: BadgeVariant;
  /** Renders through the caller's element (for example a link), keeping its own props. */
  render?: ReactElement<{ className?: string }>;
}

export function Badge({ className, variant = 'default', render, ...props }: BadgeProps) {
  const classes = cn(badgeVariants({ variant }), className);
  if (render && isValidElement(render)) {
    return cloneElement(render, {
      'data-slot': 'badge',
      'data-variant': variant,
      ...props,
      className: cn(classes, render.props.className),
    } as Record<string, unknown>);
  }
  return <span data-slot="badge" data-variant={variant} className={classes} {...props} />;
}
