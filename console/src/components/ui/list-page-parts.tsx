import { LoaderCircleIcon, RefreshCwIcon, SearchIcon, RotateCcwIcon } from 'lucide-react';
import type { ReactNode } from 'react';
import { MIN_REASON_LENGTH } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { Button } from './button';
import { TooltipContent, TooltipTrigger } from './tooltip';

/** "查询" and "重置" of a filter form; both wait while the list fetches. */
export function ListSearchActions({
  onSearch,
  onReset,
  isFetching = false,
  className,
}: {
  onSearch: () => void;
  onReset: () => void;
  isFetching?: boolean;
  className?: string;
}) {
  return (
    <div className={cn('flex items-center gap-2', className)}>
      <Button isDisabled={isFetching} onPress={onSearch}>
        <SearchIcon data-icon="inline-start" />
        查询
      </Button>
      <Button variant="outline" isDisabled={isFetching} onPress={onReset}>
        <RotateCcwIcon data-icon="inline-start" />
        重置
      </Button>
    </div>
  );
}

/** Refetches the list; spins and waits while a fetch runs. */
export function ListRefreshButton({
  onRefresh,
  isFetching = false,
}: {
  onRefresh: () => void;
  isFetching?: boolean;
}) {
  return (
    <TooltipTrigger>
      <Button variant="outline" size="icon" aria-label="刷新" isDisabled={isFetching} onPress={onRefresh}>
        <RefreshCwIcon className={cn(isFetching && 'animate-spin motion-reduce:animate-none')} />
      </Button>
      <TooltipContent>刷新</TooltipContent>
    </TooltipTrigger>
  );
}

export interface ListQueryStateProps {
  isPending: boolean;
  error: { message?: string } | null | undefined;
  /** Such as "正在读取操作审计…". */
  readingText: string;
  /** Such as "无法读取操作审计". */
  failureText: string;
  onRetry: () => void;
  children: ReactNode;
  className?: string;
}

/** The list area: a spinner until the first reply, the failure with "重新加载", else the list. */
export function ListQueryState({
  isPending,
  error,
  readingText,
  failureText,
  onRetry,
  children,
  className,
}: ListQueryStateProps) {
  if (isPending) {
    return (
      <div
        role="status"
        className={cn(
          'flex min-h-40 items-center justify-center gap-2 text-sm text-muted-foreground',
          className,
        )}
      >
        <LoaderCircleIcon aria-hidden className="size-4 animate-spin motion-reduce:animate-none" />
        {readingText}
      </div>
    );
  }
  if (error) {
    return (
      <div
        role="alert"
        className={cn('flex min-h-40 flex-col items-center justify-center gap-2 text-sm', className)}
      >
        <p className="font-medium">{failureText}</p>
        {error.message && <p className="text-muted-foreground">{error.message}</p>}
        <Button variant="outline" size="sm" onPress={onRetry}>
          重新加载
        </Button>
      </div>
    );
  }
  return <>{children}</>;
}

/** The trimmed length of a reason against its maximum, amber while too short. */
export function ReasonCounter({ text, max, className }: { text: string; max: number; className?: string }) {
  const length = text.trim().length;
  return (
    <span
      data-slot="reason-counter"
      data-short={length < MIN_REASON_LENGTH || undefined}
      className={cn(
        'text-xs tabular-nums',
        length < MIN_REASON_LENGTH ? 'text-amber-600 dark:text-amber-400' : 'text-muted-foreground',
        className,
      )}
    >
      {length} / {max}
    </span>
  );
}
