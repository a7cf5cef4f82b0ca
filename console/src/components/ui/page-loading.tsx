import { LoaderCircleIcon } from 'lucide-react';
import { cn } from '@/lib/utils';

/** The fallback while a page's code loads. */
export function PageLoading({ className }: { className?: string }) {
  return (
    <div
      role="status"
      aria-live="polite"
      data-slot="page-loading"
      className={cn(
        'flex h-full min-h-40 w-full items-center justify-center gap-2 text-sm text-muted-foreground',
        className,
      )}
    >
      <LoaderCircleIcon className="size-4 animate-spin motion-reduce:animate-none" aria-hidden />
      页面加载中…
    </div>
  );
}
