import { type HTMLAttributes, type ReactNode } from 'react';
import { Heading, Text } from 'react-aria-components';
import { cn } from '@/lib/utils';
import { ModalSurface } from './dialog';
import { createModalState, type ModalRootProps } from './modal-state';

const alertDialogState = createModalState('an AlertDialog');
const useAlertDialogState = alertDialogState.useModalState;

export type AlertDialogProps = ModalRootProps;

export const AlertDialog = alertDialogState.ModalRoot;

export const AlertDialogTrigger = alertDialogState.modalButton('AlertDialogTrigger', true);

export interface AlertDialogContentProps {
  className?: string;
  overlayClassName?: string;
  size?: 'default' | 'sm';
  children?: ReactNode;
  'aria-label'?: string;
}

export function AlertDialogContent({
  className,
  overlayClassName,
  size = 'default',
  children,
  ...props
}: AlertDialogContentProps) {
  const { open, setOpen } = useAlertDialogState('AlertDialogContent');
  return (
    <ModalSurface
      slotPrefix="alert-dialog"
      role="alertdialog"
      open={open}
      setOpen={setOpen}
      dismissable={false}
      overlayClassName={overlayClassName}
      data-size={size}
      className={cn(
        'group/alert-dialog grid w-full max-w-[calc(100%-2rem)] gap-4 rounded-lg border bg-background p-6 shadow-lg',
        size === 'sm' ? 'sm:max-w-xs' : 'sm:max-w-lg',
        className,
      )}
      {...props}
    >
      {children}
    </ModalSurface>
  );
}

export function AlertDialogHeader({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      data-slot="alert-dialog-header"
      className={cn('flex flex-col gap-2 text-left group-data-[size=sm]/alert-dialog:text-center', className)}
      {...props}
    />
  );
}

export function AlertDialogFooter({ className, ...props }: HTMLAttributes<HTMLDivElement>) {
  return (
    <div
      data-slot="alert-dialog-footer"
      className={cn(
        'flex flex-col-reverse gap-2 sm:flex-row sm:justify-end group-data-[size=sm]/alert-dialog:grid group-data-[size=sm]/alert-dialog:grid-cols-2',
        className,
      )}
      {...props}
    />
  );
}

export function AlertDialogTitle({ className, ...props }: HTMLAttributes<HTMLHeadingElement>) {
  return (
    <Heading
      slot="title"
      data-slot="alert-dialog-title"
      className={cn('text-lg font-semibold', className)}
      {...props}
    />
  );
}

export function AlertDialogDescription({ className, ...props }: HTMLAttributes<HTMLElement>) {
  return (
    <Text
      slot="description"
      data-slot="alert-dialog-description"
      className={cn('text-sm text-muted-foreground', className)}
      {...props}
    />
  );
}

/** Confirms: runs its press handler, then closes the dialog. */
export const AlertDialogAction = alertDialogState.modalButton(
  'AlertDialogAction',
  false,
  'alert-dialog-action',
);

export const AlertDialogCancel = alertDialogState.modalButton(
  'AlertDialogCancel',
  false,
  'alert-dialog-cancel',
  'outline',
);
