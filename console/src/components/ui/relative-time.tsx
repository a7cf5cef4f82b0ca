import { formatAdminTime } from '@/api/client';
import { useServerNow } from '@/hooks/use-server-now';
import { cn } from '@/lib/utils';

/** A time whose label ("59秒前", "3分钟前", then the clock time) advances with the server clock. */
export function RelativeTime({ value, className }: { value: string | null | undefined; className?: string }) {
  const now = useServerNow();
  const label = formatAdminTime(value, now);
  return (
    <time dateTime={label.dateTime} title={label.full} className={cn('tabular-nums', className)}>
      {label.label}
    </time>
  );
}
