import { ChevronLeftIcon, ChevronRightIcon } from 'lucide-react';
import { isPageSize, PAGE_SIZE_OPTIONS } from '@/lib/list-page';
import { useMediaQuery } from '@/hooks/use-media-query';
import { cn } from '@/lib/utils';
import { Button } from './button';
import { TreeSelect } from './tree-select';

export interface PaginationFooterProps {
  id: string;
  noun: string;
  total: number;
  page: number;
  pageSize: number;
  pageCount: number;
  isFetching?: boolean;
  requestId?: string;
  onPageChange: (page: number) => void;
  onPageSizeChange: (pageSize: number) => void;
  className?: string;
}

const pageSizeOptions = PAGE_SIZE_OPTIONS.map((size) => ({ value: String(size), label: `${size} 条` }));

export function PaginationFooter({
  id,
  noun,
  total,
  page,
  pageSize,
  pageCount,
  isFetching = false,
  requestId,
  onPageChange,
  onPageSizeChange,
  className,
}: PaginationFooterProps) {
  const wide = useMediaQuery('(min-width: 1280px)');
  const shownPage = pageCount > 0 ? page : 1;
  const previousDisabled = shownPage <= 1 || isFetching;
  const nextDisabled = pageCount === 0 || shownPage >= pageCount || isFetching;
  return (
    <footer
      data-slot="pagination-footer"
      className={cn(
        'admin-pagination-footer flex flex-wrap items-center justify-between gap-3 px-4 py-2.5 text-sm',
        className,
      )}
    >
      <div className="flex min-w-0 items-center gap-4 text-muted-foreground">
        <span>
          共 <strong className="font-semibold text-foreground">{total}</strong> {noun}
        </span>
        {requestId && wide && (
          <span className="truncate">
            请求 ID：<code className="font-mono text-xs">{requestId}</code>
          </span>
        )}
      </div>
      <div className="flex items-center gap-3">
        <span className="text-muted-foreground" id={`${id}-page-size-label`}>
          每页
        </span>
        <TreeSelect
          id={`${id}-page-size`}
          aria-label="每页数量"
          size="sm"
          placement="top"
          matchTriggerWidth
          className="w-24"
          contentClassName="min-w-24"
          options={pageSizeOptions}
          value={String(pageSize)}
          onValueChange={(value) => {
            const size = Number(value);
            if (value !== null && isPageSize(size)) onPageSizeChange(size);
          }}
        />
        <span className="tabular-nums text-muted-foreground">
          <strong className="font-semibold text-foreground">{shownPage}</strong>/{Math.max(pageCount, 1)} 页
        </span>
        <div className="flex items-center gap-1.5">
          <Button
            variant="outline"
            size="icon-sm"
            aria-label="上一页"
            title="上一页"
            isDisabled={previousDisabled}
            onPress={() => onPageChange(Math.max(1, page - 1))}
          >
            <ChevronLeftIcon />
          </Button>
          <Button
            variant="outline"
            size="icon-sm"
            aria-label="下一页"
            title="下一页"
            isDisabled={nextDisabled}
            onPress={() => onPageChange(page + 1)}
          >
            <ChevronRightIcon />
          </Button>
        </div>
      </div>
    </footer>
  );
}
