import { XIcon } from 'lucide-react';
import { useRef, type HTMLAttributes, type ReactNode } from 'react';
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

const dialogState = createModalState('a Dialog');
const useDialogState = dialogState.useModalState;

export type DialogProps = ModalRootProps;

/** Holds the open state of one dialog; its trigger, content and close buttons read it. */
export const Dialog = dialogState.ModalRoot;

/** A button that opens the dialog. */
export const DialogTrigger = dialogState.modalButton('DialogTrigger', true);

export interface DialogContentProps extends Omit<AriaDialogProps, 'className' | 'children'> {
  className?: string;
  overlayClassName?: string;
  children?: ReactNode;
  showCloseButton?: boolean;
  /** Outside presses and Escape close the dialog unless this is false. */
  dismissable?: boolean;
}

export function DialogContent({
  className,
  overlayClassName,
  children,
  showCloseButton = true,
  dismissable = true,
  ...props
}: DialogContentProps) {
  const { open, setOpen } = useDialogState('DialogContent');
  return (
    <ModalSurface
      slotPrefix="dialog"
      open={open}
      setOpen={setOpen}
      dismissable={dismissable}
      overlayClassName={overlayClassName}
      className={cn(
        'grid w-full max-w-[calc(100%-2rem)] grid-rows-[auto_minmax(0,1fr)_auto] gap-4 rounded-lg border bg-background p-6 shadow-lg sm:max-w-lg',
        className,
      )}
      {...props}
    >
      {children}
      {showCloseButton && (
        <DialogClose
          variant="ghost"
          size="icon-sm"
          className="absolute top-3 right-3 text-muted-foreground hover:text-foreground"
        >
          <XIcon />
          <span className="sr-only">Close</span>
        </DialogClose>
      )}
    </ModalSurface>
  );
}

interface ModalSurfaceProps extends Omit<AriaDialogProps, 'className' | 'children'> {
  slotPrefix: 'dialog' | 'alert-dialog';
  open: boolean;
  setOpen: (open: boolean) => void;
  dismissable: boolean;
  className?: string;
  overlayClassName?: string;
  children?: ReactNode;
}

/** The modal frame shared by dialogs and alert dialogs, with its own popover root. */
export function ModalSurface({
  slotPrefix,
  open,
  setOpen,
  dismissable,
  className,
  overlayClassName,
  children,
  ...props
}: ModalSurfaceProps) {
  const popoverRoot = useRef<HTMLDivElement | null>(null);
  return (
    <ModalOverlay
      data-slot={`${slotPrefix}-overlay`}
      isOpen={open}
      onOpenChange={setOpen}
      isDismissable={dismissable}
      isKeyboardDismissDisabled={!dismissable && slotPrefix === 'dialog'}
      className={cn(
        'app-modal-overlay flex items-center justify-center overflow-hidden bg-black/50 data-[entering]:animate-kit-fade',
        overlayClassName,
      )}
    >
      <Modal
        data-slot={slotPrefix}
        className="pointer-events-none flex max-h-full w-full items-center justify-center"
      >
        <AriaDialog
          data-slot={`${slotPrefix}-content`}
          className={cn(
            'pointer-events-auto relative z-[5010] max-h-[calc(100dvh-2rem)] outline-none animate-kit-in',
            className,
          )}
          {...props}
        >
          <DialogPopoverRootContext.Provider value={popoverRoot}>
            {children}
            <div
              ref={popoverRoot}
              data-slot={slotPrefix === 'dialog' ? 'dialog-dropdown-root' : 'alert-dialog-dropdown-root'}
              className="pointer-events-none fixed inset-0 z-[5020] *:pointer-events-auto"
            />
          </DialogPopoverRootContext.Provider>
        </AriaDialog>
      </Modal>
    </ModalOverlay>
  );
}

export function DialogHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      data-slot="dialog-header"
      className={cn('flex flex-col gap-2 pr-8 text-left', className)}
      {...props}
    />
  );
}

export function DialogBody({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div data-slot="dialog-body" className={cn('-mx-6 min-h-0 overflow-y-auto px-6', className)} {...props} />
  );
}

export function DialogFooter({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      data-slot="dialog-footer"
      className={cn('flex flex-col-reverse gap-2 sm:flex-row sm:justify-end', className)}
      {...props}
    />
  );
}

export function DialogTitle({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) {
  return (
    <Heading
      slot="title"
      data-slot="dialog-title"
      className={cn('text-lg leading-none font-semibold', className)}
      {...props}
    />
  );
}

export function DialogDescription({ className, ...props }: HTMLAttributes<HTMLElement>) {
  return (
    <Text
      slot="description"
      data-slot="dialog-description"
      className={cn('text-sm text-muted-foreground', className)}
      {...props}
    />
  );
}

/** A button that closes the dialog after its own press handler. */
export const DialogClose = dialogState.modalButton('DialogClose', false, 'dialog-close', 'outline');
