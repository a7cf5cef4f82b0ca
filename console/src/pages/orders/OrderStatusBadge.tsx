// An order status as a dot and its dictionary label, coloured by its group.
import { DictionaryLabel } from '@/dictionaries/DictionaryLabel';
import { cn } from '@/lib/utils';
import { orderStatusTone, type OrderStatusTone } from './order-statuses';

const toneClasses: Readonly<Record<OrderStatusTone, { badge: string; dot: string }>> = {
  dispatch: {
    badge:
      'border-blue-200 bg-blue-50 font-semibold text-blue-700 dark:border-blue-400/30 dark:bg-blue-400/10 dark:text-blue-300',
    dot: 'bg-blue-500',
  },
  done: {
    badge:
      'border-emerald-200 bg-emerald-50 text-emerald-700 dark:border-emerald-400/30 dark:bg-emerald-400/10 dark:text-emerald-300',
    dot: 'bg-emerald-500',
  },
  'after-sale': {
    badge:
      'border-rose-200 bg-rose-50 text-rose-700 dark:border-rose-400/30 dark:bg-rose-400/10 dark:text-rose-300',
    dot: 'bg-rose-500',
  },
  running: {
    badge:
      'border-sky-200 bg-sky-50 text-sky-700 dark:border-sky-400/30 dark:bg-sky-400/10 dark:text-sky-300',
    dot: 'bg-sky-500',
  },
  review: {
    badge:
      'border-amber-200 bg-amber-50 text-amber-800 dark:border-amber-400/30 dark:bg-amber-400/10 dark:text-amber-300',
    dot: 'bg-amber-500',
  },
  neutral: {
    badge: 'border-border bg-muted text-muted-foreground',
    dot: 'bg-muted-foreground/60',
  },
};

export function OrderStatusBadge({
  status,
  className,
}: {
  status: string | null | undefined;
  className?: string;
}) {
  const tone = orderStatusTone(status);
  const classes = toneClasses[tone];
  return (
    <span
      data-slot="order-status-badge"
      data-tone={tone}
      className={cn(
        'inline-flex h-6 w-fit items-center gap-1.5 rounded-full border px-2 text-xs font-medium whitespace-nowrap',
        classes.badge,
        className,
      )}
    >
      <span aria-hidden className={cn('size-1.5 rounded-full', classes.dot)} />
      <DictionaryLabel code="ORDER_STATUS" value={status} />
    </span>
  );
}
