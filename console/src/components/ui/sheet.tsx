import { XIcon } from 'lucide-react';
import { useRef, type CSSProperties, type HTMLAttributes, type ReactNode } from 'react';
import {
  Dialog as AriaDialog,
  Heading,
  Modal,
  ModalOverlay,
  Text,
  type DialogProps as AriaDialogProps,
} from 'react-aria-components';
import { cn } from '@/lib/utils';
import { DialogPopoverRootContext } from './dialog-popover-root';
import { createModalState, type ModalRootProps } from './modal-state';

const sheetState = createModalState('a Sheet');
const useSheetState = sheetState.useModalState;

export type SheetProps = ModalRootProps;

export const Sheet = sheetState.ModalRoot;

export const SheetTrigger = sheetState.modalButton('SheetTrigger', true);

export type SheetSide = 'right' | 'left' | 'top' | 'bottom';

const sideClasses: Record<SheetSide, string> = {
  right: 'inset-y-0 right-0 h-full w-3/4 border-l sm:max-w-sm',
  left: 'inset-y-0 left-0 h-full w-3/4 border-r sm:max-w-sm',
  top: 'inset-x-0 top-0 h-auto border-b',
  bottom: 'inset-x-0 bottom-0 h-auto border-t',
};

export interface SheetContentProps extends Omit<AriaDialogProps, 'className' | 'children'> {
  side?: SheetSide;
  className?: string;
  overlayClassName?: string;
  /** Classes and style of the sliding panel itself (its width, for one). */
  panelClassName?: string;
  panelStyle?: CSSProperties;
  showCloseButton?: boolean;
  children?: ReactNode;
}

export function SheetContent({
  side = 'right',
  className,
  overlayClassName,
  panelClassName,
  panelStyle,
  showCloseButton = true,
  children,
  ...props
}: SheetContentProps) {
  const { open, setOpen } = useSheetState('SheetContent');
  const popoverRoot = useRef<HTMLDivElement | null>(null);
  return (
    <ModalOverlay
      data-slot="sheet-overlay"
      isOpen={open}
      onOpenChange={setOpen}
      isDismissable
      className={cn(
        'app-modal-overlay overflow-hidden bg-black/50 data-[entering]:animate-kit-fade',
        overlayClassName,
      )}
    >
      <Modal
        data-slot="sheet"
        data-side={side}
        className={cn('absolute z-[5010] flex', sideClasses[side], panelClassName)}
        style={panelStyle}
      >
        <AriaDialog
          data-slot="sheet-content"
          className={cn(
            'relative flex h-full w-full flex-col gap-4 bg-background shadow-lg outline-none',
            className,
          )}
          {...props}
        >
          <DialogPopoverRootContext.Provider value={popoverRoot}>
            {children}
            {showCloseButton && (
              <SheetClose
                variant="ghost"
                size="icon-sm"
                className="absolute top-3 right-3 text-muted-foreground"
              >
                <XIcon />
                <span className="sr-only">Close</span>
              </SheetClose>
            )}
            <div
              ref={popoverRoot}
              data-slot="sheet-dropdown-root"
              className="pointer-events-none fixed inset-0 z-[5020] *:pointer-events-auto"
            />
          </DialogPopoverRootContext.Provider>
        </AriaDialog>
      </Modal>
    </ModalOverlay>
  );
}

export function SheetHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div data-slot="sheet-header" className={cn('flex flex-col gap-1.5 p-4 pr-12', className)} {...props} />
  );
}

export function SheetBody({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div data-slot="sheet-body" className={cn('min-h-0 flex-1 overflow-y-auto px-4', className)} {...props} />
  );
}

export function SheetFooter({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div data-slot="sheet-footer" className={cn('mt-auto flex flex-col gap-2 p-4', className)} {...props} />
  );
}

export function SheetTitle({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) {
  return (
    <Heading
      slot="title"
      data-slot="sheet-title"
      className={cn('font-semibold text-foreground', className)}
      {...props}
    />
  );
}

export function SheetDescription({ className, ...props }: HTMLAttributes<HTMLElement>) {
  return (
    <Text
      slot="description"
      data-slot="sheet-description"
      className={cn('text-sm text-muted-foreground', className)}
      {...props}
    />
  );
}

export const SheetClose = sheetState.modalButton('SheetClose', false, 'sheet-close', 'outline');
