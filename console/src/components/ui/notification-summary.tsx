import { cn } from '@/lib/utils';

export interface NotificationSummaryProps {
  item: { summary?: string | null };
  compact?: boolean;
  className?: string;
}

/** One notification's summary, clamped, with the full text as its title. */
export function NotificationSummary({ item, compact = false, className }: NotificationSummaryProps) {
  const summary = item.summary ?? '';
  return (
    <p
      title={summary}
      className={cn(
        'break-words text-muted-foreground',
        compact ? 'line-clamp-1 text-xs' : 'line-clamp-2 text-sm',
        className,
      )}
    >
      {summary}
    </p>
  );
}
