// Pieces the catalogue pages share: the status segments, the pager, a summary row with its
// "+n" popover, placeholder cards and the reason box with its countdown.
import { memo, useMemo, useRef, useState, type ReactNode } from 'react';
import { ChevronLeftIcon, ChevronRightIcon, LoaderCircle, MoreHorizontal, Search, X } from 'lucide-react';
import { AnchoredLayer } from '@/components/ui/anchored-layer';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
import { DropdownMenu, type DropdownMenuItem } from '@/components/ui/dropdown-menu';
import { Input } from '@/components/ui/input';
import { rowWindow, WINDOW_FROM_ROWS } from '@/components/ui/row-window';
import { Skeleton } from '@/components/ui/skeleton';
import { useStableCallback } from '@/lib/use-stable-callback';
import { TreeSelect } from '@/components/ui/tree-select';
import { useDictionary, dictionaryLabel } from '@/dictionaries';
import { MIN_REASON_LENGTH } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import type { CatalogStatus } from './catalog-api';
import { selectVisible, toggleId } from './types';

export type StatusChoice = 'ALL' | CatalogStatus;

/** The label of a catalogue status from its dictionary. */
export function useStatusLabel(): (status: CatalogStatus) => string {
  const dictionary = useDictionary('CATALOG_STATUS');
  return (status) => dictionaryLabel(dictionary, status);
}

export function StatusSegments({
  value,
  onChange,
  label,
}: {
  value: StatusChoice;
  onChange: (value: StatusChoice) => void;
  label: string;
}) {
  const statusLabel = useStatusLabel();
  const choices: { value: StatusChoice; text: string }[] = [
    { value: 'ALL', text: '全部' },
    { value: 'ENABLED', text: statusLabel('ENABLED') },
    { value: 'DISABLED', text: statusLabel('DISABLED') },
  ];
  return (
    <div role="group" aria-label={label} className="inline-flex rounded-md border bg-muted/40 p-0.5">
      {choices.map((choice) => (
        <Button
          key={choice.value}
          aria-pressed={value === choice.value}
          size="sm"
          variant={value === choice.value ? 'secondary' : 'ghost'}
          className={cn(value === choice.value && 'bg-background shadow-xs')}
          onPress={() => onChange(choice.value)}
        >
          {choice.text}
        </Button>
      ))}
    </div>
  );
}

export function CatalogPager({
  totalText,
  page,
  pageCount,
  isFetching,
  onPageChange,
  pageSize,
  pageSizes,
  onPageSizeChange,
  pageText = (page, pages) => `${page} / ${pages} 页`,
}: {
  totalText: ReactNode;
  page: number;
  pageCount: number;
  isFetching: boolean;
  onPageChange: (page: number) => void;
  pageSize?: number;
  pageSizes?: readonly number[];
  onPageSizeChange?: (size: number) => void;
  pageText?: (page: number, pages: number) => string;
}) {
  const pages = Math.max(pageCount, 1);
  return (
    <footer
      data-catalog-pager
      className="flex flex-wrap items-center justify-between gap-3 border-t pt-3 text-sm text-muted-foreground"
    >
      <span>{totalText}</span>
      <div className="flex flex-wrap items-center gap-2">
        {pageSizes && pageSize !== undefined && onPageSizeChange ? (
          <label className="flex items-center gap-2">
            每页
            <TreeSelect
              aria-label="每页条数"
              size="sm"
              className="w-24"
              options={pageSizes.map((size) => ({ value: String(size), label: `${size} 条` }))}
              value={String(pageSize)}
              onValueChange={(value) => value && onPageSizeChange(Number(value))}
            />
          </label>
        ) : null}
        <Button
          variant="outline"
          size="sm"
          isDisabled={page <= 1 || isFetching}
          onPress={() => onPageChange(page - 1)}
        >
          <ChevronLeftIcon data-icon="inline-start" />
          上一页
        </Button>
        <span className="tabular-nums">{pageText(page, pages)}</span>
        <Button
          variant="outline"
          size="sm"
          isDisabled={page >= pageCount || isFetching}
          onPress={() => onPageChange(page + 1)}
        >
          下一页
          <ChevronRightIcon data-icon="inline-end" />
        </Button>
      </div>
    </footer>
  );
}

export function EntryChip({ entry }: { entry: { name: string; status?: CatalogStatus } }) {
  const disabled = entry.status === 'DISABLED';
  return (
    <Badge
      variant={disabled ? 'outline' : 'secondary'}
      className={cn('max-w-40 truncate', disabled && 'border-dashed text-muted-foreground line-through')}
    >
      {entry.name}
    </Badge>
  );
}

/**
 * "+n" beside the first entries: opens on click or hover a popover with every entry.
 * `heading` and `summary` are the popover's title and count line.
 */
export function MoreEntries({
  rest,
  label,
  heading,
  summary,
  entries,
}: {
  rest: number;
  label: string;
  heading: string;
  summary: string;
  entries: readonly { documentId: string; name: string; status?: CatalogStatus }[];
}) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const statusLabel = useStatusLabel();
  const hover = (next: boolean) => {
    clearTimeout(hoverTimer.current);
    hoverTimer.current = setTimeout(() => setOpen(next), next ? 120 : 200);
  };
  if (rest <= 0) return null;
  return (
    <>
      <Button
        ref={anchor}
        size="xs"
        variant="outline"
        aria-label={label}
        aria-expanded={open}
        onPress={() => setOpen((current) => !current)}
        onHoverStart={() => hover(true)}
        onHoverEnd={() => hover(false)}
      >
        +{rest}
      </Button>
      <AnchoredLayer
        open={open}
        anchorRef={anchor}
        placement="bottom-start"
        onDismiss={() => setOpen(false)}
        onMouseEnter={() => hover(true)}
        onMouseLeave={() => hover(false)}
        role="dialog"
        aria-label={heading}
        className="w-72 rounded-md border bg-popover p-3 text-popover-foreground shadow-md"
      >
        <p className="text-sm font-medium">{heading}</p>
        <p className="mb-2 text-xs text-muted-foreground">{summary}</p>
        <ul className="flex max-h-60 flex-col gap-1 overflow-auto pr-3">
          {entries.map((entry) => (
            <li key={entry.documentId} className="flex items-center justify-between gap-2 text-sm">
              <span
                className={cn(
                  'truncate',
                  entry.status === 'DISABLED' && 'text-muted-foreground line-through',
                )}
              >
                {entry.name}
              </span>
              {entry.status ? (
                <span className="shrink-0 text-xs text-muted-foreground">{statusLabel(entry.status)}</span>
              ) : null}
            </li>
          ))}
        </ul>
      </AnchoredLayer>
    </>
  );
}

export function PlaceholderCards({ count = 6, minWidth }: { count?: number; minWidth: number }) {
  return (
    <div
      role="status"
      aria-label="正在加载"
      className="grid gap-4"
      style={{ gridTemplateColumns: `repeat(auto-fill, minmax(${minWidth}px, 1fr))` }}
    >
      {Array.from({ length: count }, (_, i) => (
        <Skeleton key={i} className="h-56 rounded-xl" />
      ))}
    </div>
  );
}

/** "还需填写 n 个字" while 1 to 4 characters of a reason are typed. */
export function ReasonShortfall({ text }: { text: string }) {
  const length = text.trim().length;
  if (length === 0 || length >= MIN_REASON_LENGTH) return null;
  return (
    <p className="text-xs text-amber-600 dark:text-amber-400">还需填写 {MIN_REASON_LENGTH - length} 个字</p>
  );
}

export function errorMessage(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

export interface SelectableItem {
  id: string;
  primary: ReactNode;
  secondary?: ReactNode;
}

/**
 * A checkbox list with its filter box, "全选" and "清空". "全选" adds every loaded id
 * (`allIds`) to the selection, so bindings the page does not show stay bound.
 */
export function SelectionList({
  label,
  filter,
  onFilter,
  placeholder,
  items,
  allIds,
  selected,
  onChange,
  emptyText,
  isDisabled = false,
}: {
  label: string;
  filter: string;
  onFilter: (text: string) => void;
  placeholder: string;
  items: readonly SelectableItem[];
  allIds: readonly string[];
  selected: readonly string[];
  onChange: (selected: string[]) => void;
  emptyText: string;
  isDisabled?: boolean;
}) {
  const chosen = useMemo(() => new Set(selected), [selected]);
  // The rows keep one toggle; it reads the selection of the latest render.
  const toggle = useStableCallback((id: string, checked: boolean) =>
    onChange(toggleId(selected, id, checked)),
  );
  // A long list (every option of a hundred trees) mounts only the rows near its view: a row
  // with its checkbox is costly enough that several hundred of them make one long task.
  const [scrollTop, setScrollTop] = useState(0);
  const windowed = items.length > WINDOW_FROM_ROWS;
  const range = windowed
    ? rowWindow(items.length, scrollTop, SELECTION_VIEW_PX, SELECTION_ROW_PX)
    : { start: 0, end: items.length, beforePx: 0, afterPx: 0 };
  return (
    <div className="flex flex-col gap-2" role="group" aria-label={label}>
      <div className="flex items-center gap-2">
        <Input
          aria-label={placeholder}
          placeholder={placeholder}
          value={filter}
          onChange={(event) => onFilter(event.target.value)}
        />
        <Button
          size="sm"
          variant="outline"
          isDisabled={isDisabled}
          onPress={() => onChange(selectVisible(selected, allIds))}
        >
          全选
        </Button>
        <Button size="sm" variant="outline" isDisabled={isDisabled} onPress={() => onChange([])}>
          清空
        </Button>
      </div>
      <ul
        data-items={items.length}
        className={cn('flex max-h-56 flex-col overflow-auto rounded-md border p-2', !windowed && 'gap-1')}
        onScroll={windowed ? (event) => setScrollTop(event.currentTarget.scrollTop) : undefined}
      >
        {items.length === 0 ? <li className="text-sm text-muted-foreground">{emptyText}</li> : null}
        {range.beforePx > 0 ? <li aria-hidden style={{ height: range.beforePx, flexShrink: 0 }} /> : null}
        {items.slice(range.start, range.end).map((item) => (
          <SelectionRow
            key={item.id}
            id={item.id}
            primary={item.primary}
            secondary={item.secondary}
            isSelected={chosen.has(item.id)}
            isDisabled={isDisabled}
            height={windowed ? SELECTION_ROW_PX : undefined}
            onToggle={toggle}
          />
        ))}
        {range.afterPx > 0 ? <li aria-hidden style={{ height: range.afterPx, flexShrink: 0 }} /> : null}
      </ul>
    </div>
  );
}

// A windowed list's rows are one height: two lines of text, or one with room to spare.
const SELECTION_ROW_PX = 40;
// The list's box at most (max-h-56).
const SELECTION_VIEW_PX = 224;

// A row draws again only when its own values change: a list that grows while the reference
// trees arrive one by one then draws its new rows, not every row once per arrival.
const SelectionRow = memo(function SelectionRow({
  id,
  primary,
  secondary,
  isSelected,
  isDisabled,
  height,
  onToggle,
}: SelectableItem & {
  isSelected: boolean;
  isDisabled: boolean;
  height?: number;
  onToggle: (id: string, checked: boolean) => void;
}) {
  return (
    <li className={height === undefined ? undefined : 'flex shrink-0 items-center'} style={{ height }}>
      <Checkbox isDisabled={isDisabled} isSelected={isSelected} onChange={(checked) => onToggle(id, checked)}>
        <span className="flex min-w-0 flex-col">
          <span className="truncate">{primary}</span>
          {secondary ? <span className="truncate text-xs text-muted-foreground">{secondary}</span> : null}
        </span>
      </Checkbox>
    </li>
  );
});

/** A card's or row's "…" action menu. */
export function ActionMenu({
  label,
  items,
  onAction,
  size = 'icon-sm',
}: {
  label: string;
  items: readonly DropdownMenuItem[];
  onAction: (id: string) => void;
  size?: 'icon-sm' | 'icon-xs';
}) {
  return (
    <DropdownMenu
      aria-label={label}
      items={items}
      onAction={onAction}
      trigger={({ ref, toggle, expanded, controls, onKeyDown }) => (
        <Button
          ref={ref}
          size={size}
          variant="ghost"
          aria-label={label}
          aria-haspopup="menu"
          aria-expanded={expanded}
          aria-controls={controls}
          onPress={toggle}
          onKeyDown={onKeyDown}
        >
          <MoreHorizontal />
        </Button>
      )}
    />
  );
}

/** The confirming button's spinner while its command runs. */
export function Spinner({ busy }: { busy: boolean }) {
  return busy ? <LoaderCircle data-icon="inline-start" className="animate-spin" /> : null;
}

/** A search box that applies its trimmed text on Enter; its clear button empties and applies. */
export function SearchBox({
  label,
  placeholder,
  value,
  onChange,
  onApply,
}: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  onApply: (value: string) => void;
}) {
  return (
    <div className="relative w-72">
      <Search className="absolute top-2.5 left-2.5 size-4 text-muted-foreground" aria-hidden />
      <Input
        aria-label={label}
        placeholder={placeholder}
        className="pr-8 pl-8"
        value={value}
        onChange={(event) => onChange(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter') {
            event.preventDefault();
            onApply(value.trim());
          }
        }}
      />
      {value ? (
        <Button
          size="icon-xs"
          variant="ghost"
          aria-label="清除搜索关键字"
          className="absolute top-1.5 right-1.5"
          onPress={() => {
            onChange('');
            onApply('');
          }}
        >
          <X />
        </Button>
      ) : null}
    </div>
  );
}
