import {
  useEffect,
  useId,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactElement,
  type ReactNode,
  type RefObject,
} from 'react';
import { useControllableState } from '@/lib/use-controllable-state';
import { cn } from '@/lib/utils';
import { AnchoredLayer } from './anchored-layer';
import type { Placement } from './anchored-placement';
import { textContent } from './text-content';
import { isTypeAheadKey, retryOnFrames, useTypeAhead } from './type-ahead';

export interface DropdownMenuItem {
  id: string;
  type?: 'label' | 'separator';
  label?: ReactNode;
  textValue?: string;
  icon?: ReactNode;
  variant?: 'default' | 'destructive';
  disabled?: boolean;
  className?: string;
  /** A label's content when it is more than its text. */
  content?: ReactNode;
}

export interface DropdownMenuTriggerProps {
  controls: string;
  expanded: boolean;
  onKeyDown: (event: KeyboardEvent<HTMLElement>) => void;
  ref: RefObject<HTMLButtonElement | null>;
  toggle: () => void;
}

export interface DropdownMenuProps {
  items: readonly DropdownMenuItem[];
  onAction?: (id: string) => void;
  trigger: (props: DropdownMenuTriggerProps) => ReactElement;
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
  placement?: Placement;
  maxHeight?: number;
  matchTriggerWidth?: boolean;
  renderItem?: (item: DropdownMenuItem) => ReactNode;
  className?: string;
  'aria-label'?: string;
}

function isActionable(item: DropdownMenuItem): boolean {
  return !item.type && !item.disabled;
}

function itemText(item: DropdownMenuItem): string {
  return item.textValue ?? textContent(item.label);
}

/** An action menu on its own anchored layer. */
export function DropdownMenu({
  items,
  onAction,
  trigger,
  open,
  defaultOpen = false,
  onOpenChange,
  placement = 'auto',
  maxHeight = 320,
  matchTriggerWidth = false,
  renderItem,
  className,
  'aria-label': ariaLabel,
}: DropdownMenuProps) {
  const menuId = `dropdown-menu${useId().replace(/:/g, '')}`;
  const [isOpen, setOpen] = useControllableState(open, defaultOpen, onOpenChange);
  const triggerRef = useRef<HTMLButtonElement | null>(null);
  const surfaceRef = useRef<HTMLDivElement | null>(null);
  const typeAhead = useTypeAhead();
  // Which end of the menu to focus once it is there.
  const [pendingFocus, setPendingFocus] = useState<'first' | 'last' | null>(null);

  const itemElements = () =>
    Array.from(
      surfaceRef.current?.querySelectorAll<HTMLElement>('[role=menuitem]:not([aria-disabled=true])') ?? [],
    );

  useEffect(() => {
    if (!isOpen || !pendingFocus) return;
    return retryOnFrames(() => {
      const elements = itemElements();
      const target = pendingFocus === 'first' ? elements[0] : elements[elements.length - 1];
      if (!target) return false;
      target.focus();
      setPendingFocus(null);
      return true;
    });
  }, [isOpen, pendingFocus]);

  const close = () => {
    setPendingFocus(null);
    setOpen(false);
  };

  const onTriggerKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.key !== 'ArrowDown' && event.key !== 'ArrowUp') return;
    event.preventDefault();
    setPendingFocus(event.key === 'ArrowDown' ? 'first' : 'last');
    setOpen(true);
  };

  const onMenuKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const elements = itemElements();
    const index = elements.indexOf(event.target as HTMLElement);
    const focusAt = (i: number) => elements[(i + elements.length) % elements.length]?.focus();
    switch (event.key) {
      case 'ArrowDown':
        event.preventDefault();
        focusAt(index < 0 ? 0 : index + 1);
        return;
      case 'ArrowUp':
        event.preventDefault();
        focusAt(index < 0 ? -1 : index - 1);
        return;
      case 'Home':
        event.preventDefault();
        focusAt(0);
        return;
      case 'End':
        event.preventDefault();
        focusAt(-1);
        return;
      case 'Tab':
        event.preventDefault();
        close();
        triggerRef.current?.focus();
        return;
      default:
        if (isTypeAheadKey(event)) {
          const buffer = typeAhead(event.key);
          const match = elements.find((element) => (element.dataset.text ?? '').startsWith(buffer));
          match?.focus();
        }
    }
  };

  const press = (item: DropdownMenuItem) => {
    if (!isActionable(item)) return;
    close();
    triggerRef.current?.focus();
    onAction?.(item.id);
  };

  return (
    <>
      {trigger({
        controls: menuId,
        expanded: isOpen,
        onKeyDown: onTriggerKeyDown,
        ref: triggerRef,
        toggle: () => (isOpen ? close() : setOpen(true)),
      })}
      <AnchoredLayer
        open={isOpen}
        anchorRef={triggerRef}
        surfaceRef={surfaceRef}
        placement={placement}
        maxHeight={maxHeight}
        matchAnchorWidth={matchTriggerWidth}
        onDismiss={close}
        id={menuId}
        role="menu"
        aria-label={ariaLabel}
        onKeyDown={onMenuKeyDown}
        className={cn('min-w-[10rem] p-1', className)}
      >
        {items.map((item) => {
          if (item.type === 'separator') {
            return (
              <div
                key={item.id}
                role="separator"
                className={cn('-mx-1 my-1 h-px bg-border', item.className)}
              />
            );
          }
          if (item.type === 'label') {
            return (
              <div
                key={item.id}
                role="presentation"
                className={cn('px-2 py-1.5 text-xs font-medium text-muted-foreground', item.className)}
              >
                {item.content ?? item.label}
              </div>
            );
          }
          return (
            <button
              key={item.id}
              type="button"
              role="menuitem"
              tabIndex={-1}
              aria-disabled={item.disabled || undefined}
              data-variant={item.variant ?? 'default'}
              data-text={itemText(item).toLocaleLowerCase()}
              onClick={() => press(item)}
              onMouseEnter={(event) => !item.disabled && event.currentTarget.focus()}
              className={cn(
                'flex w-full items-center gap-2 rounded-sm px-2 py-1.5 text-left text-sm outline-none select-none focus:bg-accent focus:text-accent-foreground [&_svg]:size-4 [&_svg]:shrink-0 [&_svg]:text-muted-foreground',
                item.variant === 'destructive' &&
                  'text-destructive focus:bg-destructive/10 focus:text-destructive [&_svg]:text-destructive',
                item.disabled && 'pointer-events-none opacity-50',
                item.className,
              )}
            >
              {renderItem ? (
                renderItem(item)
              ) : (
                <>
                  {item.icon}
                  <span className="min-w-0 flex-1 truncate">{item.label}</span>
                </>
              )}
            </button>
          );
        })}
      </AnchoredLayer>
    </>
  );
}
