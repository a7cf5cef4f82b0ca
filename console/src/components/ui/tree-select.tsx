import { CheckIcon, ChevronDownIcon, ChevronRightIcon, SearchIcon, XIcon } from 'lucide-react';
import {
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from 'react';
import { useControllableState } from '@/lib/use-controllable-state';
import { cn } from '@/lib/utils';
import { AnchoredLayer } from './anchored-layer';
import type { Placement } from './anchored-placement';
import { rowWindow, WINDOW_FROM_ROWS } from './row-window';
import { useRowHeightMeasure, useScrollView } from './use-row-window';
import {
  flattenOptions,
  isSelectable,
  isTreeShaped,
  visibleOptions,
  type FlatOption,
  type TreeSelectOption,
} from './tree-select-model';
import { isTypeAheadKey, retryOnFrames, useTypeAhead } from './type-ahead';

export type { TreeSelectOption } from './tree-select-model';

export interface TreeSelectOptionState {
  selected: boolean;
  active: boolean;
  disabled: boolean;
  expanded: boolean;
  depth: number;
}

interface TreeSelectCommonProps {
  options: readonly TreeSelectOption[];
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  expandedValues?: string[];
  defaultExpandedValues?: string[];
  onExpandedChange?: (values: string[]) => void;
  placeholder?: ReactNode;
  emptyContent?: ReactNode;
  searchable?: boolean;
  searchPlaceholder?: string;
  clearable?: boolean;
  showTags?: boolean;
  maxTagCount?: number;
  tagClosable?: boolean;
  closeOnSelect?: boolean;
  disabled?: boolean;
  readOnly?: boolean;
  required?: boolean;
  invalid?: boolean;
  size?: 'sm' | 'default' | 'lg';
  height?: number | string;
  matchTriggerWidth?: boolean;
  maxMenuHeight?: number;
  placement?: Placement;
  leadingIcon?: ReactNode;
  name?: string;
  renderOption?: (option: TreeSelectOption, state: TreeSelectOptionState) => ReactNode;
  renderTag?: (option: TreeSelectOption, remove: (() => void) | undefined) => ReactNode;
  renderValue?: (options: TreeSelectOption[]) => ReactNode;
  id?: string;
  className?: string;
  triggerClassName?: string;
  contentClassName?: string;
  'aria-label'?: string;
  'aria-labelledby'?: string;
  'aria-describedby'?: string;
}

export interface TreeSelectSingleProps extends TreeSelectCommonProps {
  selectionMode?: 'single';
  value?: string | null;
  defaultValue?: string | null;
  onValueChange?: (value: string | null, option: TreeSelectOption | null) => void;
}

export interface TreeSelectMultipleProps extends TreeSelectCommonProps {
  selectionMode: 'multiple';
  value?: string[];
  defaultValue?: string[];
  onValueChange?: (values: string[], options: TreeSelectOption[]) => void;
}

export type TreeSelectProps = TreeSelectSingleProps | TreeSelectMultipleProps;

const EMPTY: string[] = [];

const triggerHeights = { sm: 'h-7', default: 'h-9', lg: 'h-10' } as const;
// A one-line option; rows with a description are measured once mounted.
const OPTION_ROW_PX = 32;
const triggerMinHeights = { sm: 'min-h-7', default: 'min-h-9', lg: 'min-h-10' } as const;

/** Every select of the console: flat or tree, single or multiple, with search and tags. */
export function TreeSelect(props: TreeSelectProps) {
  const {
    options,
    placeholder = '请选择',
    emptyContent = '没有匹配的选项',
    searchable = false,
    searchPlaceholder = '搜索选项',
    clearable = false,
    showTags = true,
    maxTagCount = 3,
    tagClosable = true,
    disabled = false,
    readOnly = false,
    required = false,
    invalid = false,
    size = 'default',
    height,
    matchTriggerWidth = true,
    maxMenuHeight = 320,
    placement = 'auto',
    leadingIcon,
    name,
    renderOption,
    renderTag,
    renderValue,
    className,
    triggerClassName,
    contentClassName,
  } = props;
  const multiple = props.selectionMode === 'multiple';
  const closeOnSelect = props.closeOnSelect ?? !multiple;
  const generatedId = useId();
  const id = props.id ?? `tree-select${generatedId.replace(/:/g, '')}`;
  const listId = `${id}-list`;

  const flat = useMemo(() => flattenOptions(options, id), [options, id]);
  const byValue = useMemo(() => new Map(flat.map((item) => [item.value, item])), [flat]);
  const tree = useMemo(() => isTreeShaped(options), [options]);

  // Single and multiple values are both held as a list here.
  const controlledValue =
    props.value === undefined
      ? undefined
      : multiple
        ? (props.value as string[])
        : props.value === null
          ? EMPTY
          : [props.value as string];
  const initialValue = multiple
    ? ((props.defaultValue as string[] | undefined) ?? EMPTY)
    : props.defaultValue
      ? [props.defaultValue as string]
      : EMPTY;
  const [selected, setSelected] = useControllableState<string[]>(controlledValue, initialValue);
  const selectedSet = useMemo(() => new Set(selected), [selected]);

  const [isOpen, setOpen] = useControllableState(props.open, props.defaultOpen ?? false, props.onOpenChange);
  const [expandedList, setExpandedList] = useControllableState(
    props.expandedValues,
    props.defaultExpandedValues ?? EMPTY,
    props.onExpandedChange,
  );
  const expanded = useMemo(() => new Set(expandedList), [expandedList]);
  const [search, setSearch] = useState('');
  const [activeValue, setActiveValue] = useState<string | null>(null);

  const visible = useMemo(() => visibleOptions(flat, search, expanded), [flat, search, expanded]);
  const enabledVisible = useMemo(() => visible.filter((item) => !item.option.disabled), [visible]);
  const searching = search.trim() !== '';

  const rootRef = useRef<HTMLDivElement | null>(null);
  const triggerRef = useRef<HTMLDivElement | null>(null);
  const surfaceRef = useRef<HTMLDivElement | null>(null);
  const searchRef = useRef<HTMLInputElement | null>(null);
  const listRef = useRef<HTMLDivElement | null>(null);

  // A long list mounts only the rows in view, as the data table does: thousands of options
  // would otherwise all mount when it opens and again on every keystroke of a search. Until
  // the list is measured it mounts its first rows only.
  const long = isOpen && visible.length > WINDOW_FROM_ROWS;
  const view = useScrollView(surfaceRef, long, listRef);
  const [rowPx, setRowPx] = useState(OPTION_ROW_PX);
  const windowed = long && view.height > 0 && view.height < visible.length * rowPx;
  const range = windowed ? rowWindow(visible.length, view.top, view.height, rowPx) : null;
  useRowHeightMeasure(listRef, '[data-tree-select-row]', windowed, range, rowPx, setRowPx);
  const shownRows = range
    ? visible.slice(range.start, range.end)
    : long && !view.measured
      ? visible.slice(0, WINDOW_FROM_ROWS)
      : visible;
  // A row focused by the keyboard may not be mounted yet: it takes the focus once it is.
  const pendingFocus = useRef<string | null>(null);
  useLayoutEffect(() => {
    if (pendingFocus.current === null) return;
    const element = document.getElementById(pendingFocus.current);
    if (!element) return;
    pendingFocus.current = null;
    element.focus();
  });
  const typeAhead = useTypeAhead();
  const interactive = !disabled && !readOnly;

  const openList = (active: string | null) => {
    setActiveValue(active);
    setOpen(true);
  };
  const closeList = () => {
    setActiveValue(null);
    setSearch('');
    setOpen(false);
  };

  useEffect(() => {
    if (disabled && isOpen) setOpen(false);
  }, [disabled, isOpen, setOpen]);

  // The search box may mount a frame or two after the list opens.
  useEffect(() => {
    if (!isOpen || !searchable) return;
    return retryOnFrames(() => {
      if (!searchRef.current) return false;
      searchRef.current.focus();
      return true;
    });
  }, [isOpen, searchable]);

  useEffect(() => {
    if (!isOpen || activeValue === null) return;
    const row = byValue.get(activeValue);
    if (!row) return;
    const element = document.getElementById(row.id);
    if (element) {
      element.scrollIntoView?.({ block: 'nearest' });
      return;
    }
    // Not mounted in a long list: its place is scrolled to, and the rows there mount.
    const surface = surfaceRef.current;
    const index = visible.findIndex((item) => item.value === activeValue);
    if (!surface || index < 0) return;
    surface.scrollTop = Math.max(
      0,
      (listRef.current?.offsetTop ?? 0) + index * rowPx - (surface.clientHeight - rowPx) / 2,
    );
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a new list or row height moves nothing
  }, [isOpen, activeValue, byValue]);

  const firstEnabled = () => enabledVisible[0]?.value ?? null;
  const initialActive = () => {
    const firstSelected = selected.find((value) => visible.some((item) => item.value === value));
    return firstSelected ?? firstEnabled();
  };

  const commit = (next: string[]) => {
    setSelected(next);
    const known = next.map((value) => byValue.get(value)?.option).filter((o): o is TreeSelectOption => !!o);
    if (props.selectionMode === 'multiple') props.onValueChange?.(next, known);
    else {
      const value = next[0] ?? null;
      (props as TreeSelectSingleProps).onValueChange?.(
        value,
        value === null ? null : (byValue.get(value)?.option ?? null),
      );
    }
  };

  const toggleExpanded = (value: string) => {
    const next = expanded.has(value) ? expandedList.filter((v) => v !== value) : [...expandedList, value];
    setExpandedList(next);
  };

  const choose = (item: FlatOption | undefined, fromList: boolean) => {
    if (!item || !interactive || item.option.disabled) return;
    if (!isSelectable(item)) {
      if (item.hasChildren) toggleExpanded(item.value);
      return;
    }
    const next = multiple
      ? selectedSet.has(item.value)
        ? selected.filter((value) => value !== item.value)
        : [...selected, item.value]
      : [item.value];
    commit(next);
    if (closeOnSelect) {
      closeList();
      if (fromList) triggerRef.current?.focus();
    }
  };

  const moveActive = (step: 1 | -1) => {
    if (enabledVisible.length === 0) return;
    const index = enabledVisible.findIndex((item) => item.value === activeValue);
    const nextIndex =
      index < 0
        ? step === 1
          ? 0
          : enabledVisible.length - 1
        : (index + step + enabledVisible.length) % enabledVisible.length;
    setActiveValue(enabledVisible[nextIndex]?.value ?? null);
  };

  const onTriggerKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (disabled || readOnly) return;
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowUp': {
        event.preventDefault();
        const step = event.key === 'ArrowDown' ? 1 : -1;
        if (isOpen) moveActive(step);
        else {
          const list = visibleOptions(flat, '', expanded).filter((item) => !item.option.disabled);
          openList((step === 1 ? list[0] : list[list.length - 1])?.value ?? null);
        }
        break;
      }
      case 'Enter':
      case ' ': {
        event.preventDefault();
        if (isOpen) choose(activeValue === null ? undefined : byValue.get(activeValue), false);
        else openList(firstEnabled());
        break;
      }
      default:
    }
  };

  const focusRow = (item: FlatOption | undefined) => {
    if (!item) return;
    setActiveValue(item.value);
    const element = document.getElementById(item.id);
    if (element) element.focus();
    else pendingFocus.current = item.id;
  };

  const onListKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const target = event.target as HTMLElement;
    const inSearch = target === searchRef.current;
    const index = enabledVisible.findIndex((item) => item.id === target.id);
    const current = index >= 0 ? enabledVisible[index] : undefined;
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        if (inSearch || index < 0) focusRow(enabledVisible[0]);
        else focusRow(enabledVisible[(index + 1) % enabledVisible.length]);
        return;
      case 'ArrowUp':
        event.preventDefault();
        if (index < 0) focusRow(enabledVisible[enabledVisible.length - 1]);
        else focusRow(enabledVisible[(index - 1 + enabledVisible.length) % enabledVisible.length]);
        return;
      case 'Home':
        if (inSearch) return;
        event.preventDefault();
        focusRow(enabledVisible[0]);
        return;
      case 'End':
        if (inSearch) return;
        event.preventDefault();
        focusRow(enabledVisible[enabledVisible.length - 1]);
        return;
      case 'Enter':
        event.preventDefault();
        choose(current ?? (activeValue === null ? undefined : byValue.get(activeValue)), true);
        return;
      case ' ':
        if (inSearch) return;
        event.preventDefault();
        choose(current, true);
        return;
      case 'ArrowRight':
        if (!current || !current.hasChildren || inSearch) return;
        event.preventDefault();
        if (!expanded.has(current.value) && !searching) toggleExpanded(current.value);
        return;
      case 'ArrowLeft': {
        if (!current || inSearch) return;
        event.preventDefault();
        if (current.hasChildren && expanded.has(current.value) && !searching) toggleExpanded(current.value);
        else if (current.parentValue !== null) focusRow(byValue.get(current.parentValue));
        return;
      }
      case 'Tab':
        event.preventDefault();
        closeList();
        triggerRef.current?.focus();
        return;
      default:
        if (!inSearch && isTypeAheadKey(event)) {
          const buffer = typeAhead(event.key);
          const match = enabledVisible.find((item) => item.text.toLocaleLowerCase().startsWith(buffer));
          if (match) focusRow(match);
        }
    }
  };

  const selectedOptions = selected
    .map((value) => byValue.get(value)?.option)
    .filter((o): o is TreeSelectOption => !!o);
  const textOf = (value: string) => byValue.get(value)?.text ?? value;
  const removeValue = (value: string) => commit(selected.filter((v) => v !== value));

  let valueContent: ReactNode;
  if (renderValue && selected.length > 0) valueContent = renderValue(selectedOptions);
  else if (selected.length === 0)
    valueContent = <span className="truncate text-muted-foreground">{placeholder}</span>;
  else if (!multiple) {
    const item = byValue.get(selected[0] as string);
    valueContent = (
      <span className="flex min-w-0 items-center gap-2">
        {item?.option.icon}
        <span className="truncate">{item ? item.option.label : selected[0]}</span>
      </span>
    );
  } else if (!showTags) valueContent = <span className="truncate">{selected.map(textOf).join('、')}</span>;
  else {
    const shown = selected.slice(0, Math.max(0, maxTagCount));
    const rest = selected.length - shown.length;
    const closable = tagClosable && interactive;
    valueContent = (
      <span className="flex min-w-0 flex-wrap items-center gap-1 py-0.5">
        {shown.map((value) => {
          const option = byValue.get(value)?.option;
          const remove = closable ? () => removeValue(value) : undefined;
          if (renderTag && option) return <span key={value}>{renderTag(option, remove)}</span>;
          return (
            <span
              key={value}
              data-slot="tree-select-tag"
              className="inline-flex h-5 max-w-40 items-center gap-0.5 rounded-sm bg-secondary pr-0.5 pl-1.5 text-xs text-secondary-foreground"
            >
              <span className="truncate">{textOf(value)}</span>
              {remove && (
                <button
                  type="button"
                  tabIndex={-1}
                  aria-label={`移除 ${textOf(value)}`}
                  className="grid size-4 place-items-center rounded-sm text-muted-foreground hover:bg-background hover:text-foreground"
                  onMouseDown={(event) => event.preventDefault()}
                  onClick={(event) => {
                    event.stopPropagation();
                    remove();
                  }}
                >
                  <XIcon className="size-3" />
                </button>
              )}
            </span>
          );
        })}
        {rest > 0 && <span className="text-xs text-muted-foreground">+{rest}</span>}
      </span>
    );
  }

  const showClear = clearable && selected.length > 0 && interactive;
  const activeRow = isOpen && activeValue !== null ? byValue.get(activeValue) : undefined;
  const heightStyle: CSSProperties | undefined =
    height === undefined ? undefined : multiple ? { minHeight: height } : { height };

  return (
    <div
      ref={rootRef}
      data-slot="tree-select"
      data-size={size}
      data-disabled={disabled || undefined}
      className={cn('relative w-full min-w-0', className)}
    >
      <div
        ref={triggerRef}
        id={id}
        role="combobox"
        tabIndex={disabled ? -1 : 0}
        data-slot="tree-select-trigger"
        aria-haspopup={tree ? 'tree' : 'listbox'}
        aria-expanded={isOpen}
        aria-controls={isOpen ? listId : undefined}
        aria-activedescendant={activeRow && !searchable ? activeRow.id : undefined}
        aria-disabled={disabled || undefined}
        aria-readonly={readOnly || undefined}
        aria-required={required || undefined}
        aria-invalid={invalid || undefined}
        aria-label={props['aria-label']}
        aria-labelledby={props['aria-labelledby']}
        aria-describedby={props['aria-describedby']}
        onClick={() => {
          if (!interactive) return;
          if (isOpen) closeList();
          else openList(initialActive());
        }}
        onKeyDown={onTriggerKeyDown}
        style={heightStyle}
        className={cn(
          'flex w-full min-w-0 items-center gap-2 rounded-md border border-input bg-transparent px-3 text-left text-sm shadow-xs outline-none transition-[color,box-shadow] select-none dark:bg-input/30',
          'focus-visible:border-ring focus-visible:ring-[3px] focus-visible:ring-ring/50',
          'aria-invalid:border-destructive aria-invalid:ring-destructive/20',
          multiple ? triggerMinHeights[size] : triggerHeights[size],
          disabled ? 'cursor-not-allowed opacity-50' : readOnly ? 'cursor-default' : 'cursor-pointer',
          showClear && 'pr-9',
          triggerClassName,
        )}
      >
        {leadingIcon && <span className="shrink-0 text-muted-foreground [&_svg]:size-4">{leadingIcon}</span>}
        <span className="flex min-w-0 flex-1 items-center">{valueContent}</span>
        <ChevronDownIcon
          aria-hidden
          className={cn(
            'ml-auto size-4 shrink-0 text-muted-foreground transition-transform',
            isOpen && 'rotate-180',
          )}
        />
      </div>
      {showClear && (
        <button
          type="button"
          aria-label="清空选择"
          className="absolute top-1/2 right-2.5 grid size-5 -translate-y-1/2 place-items-center rounded-sm text-muted-foreground hover:bg-accent hover:text-foreground"
          onMouseDown={(event) => event.preventDefault()}
          onClick={(event) => {
            event.stopPropagation();
            commit([]);
          }}
        >
          <XIcon className="size-3.5" />
        </button>
      )}
      {name && selected.map((value) => <input key={value} type="hidden" name={name} value={value} />)}
      <AnchoredLayer
        open={isOpen}
        anchorRef={triggerRef}
        surfaceRef={surfaceRef}
        matchAnchorWidth={matchTriggerWidth}
        maxHeight={maxMenuHeight}
        placement={placement}
        restoreFocusOnDismiss
        onDismiss={closeList}
        onKeyDown={onListKeyDown}
        data-tree-select-content=""
        className={cn('min-w-40 p-1', contentClassName)}
      >
        {searchable && (
          <div className="sticky -top-1 z-10 -mx-1 -mt-1 mb-1 flex items-center gap-2 border-b bg-popover px-3">
            <SearchIcon aria-hidden className="size-4 shrink-0 text-muted-foreground" />
            <input
              ref={searchRef}
              type="search"
              aria-label={searchPlaceholder}
              aria-controls={listId}
              aria-activedescendant={activeRow?.id}
              placeholder={searchPlaceholder}
              value={search}
              onChange={(event) => {
                setSearch(event.target.value);
                const next = visibleOptions(flat, event.target.value, expanded).find(
                  (item) => !item.option.disabled,
                );
                setActiveValue(next?.value ?? null);
              }}
              className="h-9 w-full min-w-0 bg-transparent text-sm outline-none placeholder:text-muted-foreground [&::-webkit-search-cancel-button]:hidden"
            />
          </div>
        )}
        {visible.length === 0 ? (
          <div className="px-2 py-6 text-center text-sm text-muted-foreground">{emptyContent}</div>
        ) : (
          <div
            ref={listRef}
            id={listId}
            role={tree ? 'tree' : 'listbox'}
            aria-multiselectable={multiple || undefined}
            aria-label={props['aria-label']}
            aria-labelledby={props['aria-labelledby']}
          >
            {range && range.beforePx > 0 && <div aria-hidden style={{ height: range.beforePx }} />}
            {shownRows.map((item, shownIndex) => {
              const isSelected = selectedSet.has(item.value);
              const isDisabled = !!item.option.disabled;
              const isExpanded = item.hasChildren && (searching || expanded.has(item.value));
              const isActive = item.value === activeValue;
              const state: TreeSelectOptionState = {
                selected: isSelected,
                active: isActive,
                disabled: isDisabled,
                expanded: isExpanded,
                depth: item.depth,
              };
              return (
                <div
                  key={item.value}
                  id={item.id}
                  role={tree ? 'treeitem' : 'option'}
                  data-tree-select-row=""
                  aria-setsize={shownRows.length < visible.length ? visible.length : undefined}
                  aria-posinset={
                    shownRows.length < visible.length ? (range?.start ?? 0) + shownIndex + 1 : undefined
                  }
                  tabIndex={-1}
                  aria-selected={isSelectable(item) ? isSelected : undefined}
                  aria-disabled={isDisabled || undefined}
                  aria-level={tree ? item.depth + 1 : undefined}
                  aria-expanded={tree && item.hasChildren ? isExpanded : undefined}
                  data-active={isActive || undefined}
                  data-selected={isSelected || undefined}
                  data-disabled={isDisabled || undefined}
                  style={{ paddingLeft: 6 + 16 * item.depth }}
                  onMouseEnter={() => !isDisabled && setActiveValue(item.value)}
                  onFocus={() => !isDisabled && setActiveValue(item.value)}
                  onClick={() => choose(item, true)}
                  className={cn(
                    'flex min-h-8 w-full items-center gap-1.5 rounded-sm py-1.5 pr-2 text-sm outline-none select-none',
                    isDisabled ? 'cursor-not-allowed opacity-50' : 'cursor-pointer',
                    isActive && 'bg-accent text-accent-foreground',
                    !isSelectable(item) && 'font-medium',
                  )}
                >
                  {item.hasChildren ? (
                    <button
                      type="button"
                      tabIndex={-1}
                      aria-label={`${isExpanded ? '收起' : '展开'} ${item.text}`}
                      className="grid size-4 shrink-0 place-items-center rounded-sm text-muted-foreground hover:text-foreground"
                      onClick={(event) => {
                        event.stopPropagation();
                        if (!searching) toggleExpanded(item.value);
                      }}
                    >
                      <ChevronRightIcon
                        className={cn('size-3.5 transition-transform', isExpanded && 'rotate-90')}
                      />
                    </button>
                  ) : (
                    tree && <span aria-hidden className="size-4 shrink-0" />
                  )}
                  {renderOption ? (
                    renderOption(item.option, state)
                  ) : (
                    <>
                      {item.option.icon && (
                        <span className="shrink-0 [&_svg]:size-4">{item.option.icon}</span>
                      )}
                      <span className="flex min-w-0 flex-1 flex-col">
                        <span className="truncate">{item.option.label}</span>
                        {item.option.description && (
                          <span className="truncate text-xs text-muted-foreground">
                            {item.option.description}
                          </span>
                        )}
                      </span>
                      {isSelected && <CheckIcon aria-hidden className="size-4 shrink-0 text-primary" />}
                    </>
                  )}
                </div>
              );
            })}
            {range && range.afterPx > 0 && <div aria-hidden style={{ height: range.afterPx }} />}
          </div>
        )}
      </AnchoredLayer>
    </div>
  );
}
