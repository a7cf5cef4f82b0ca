import type { ReactNode } from 'react';
import { Switch as AriaSwitch, type SwitchProps as AriaSwitchProps } from 'react-aria-components';
import { cn } from '@/lib/utils';

export interface SwitchProps extends Omit<AriaSwitchProps, 'className' | 'children'> {
  className?: string;
  size?: 'default' | 'sm';
  children?: ReactNode;
}

export function Switch({ className, size = 'default', children, ...props }: SwitchProps) {
  return (
    <AriaSwitch
      data-slot="switch"
      data-size={size}
      className={cn(
        'group inline-flex items-center gap-2 text-sm outline-none data-[disabled]:cursor-not-allowed data-[disabled]:opacity-50',
        className,
      )}
      {...props}
    >
      <span
        data-slot="switch-track"
        className={cn(
          'inline-flex shrink-0 items-center rounded-full border border-transparent bg-input shadow-xs transition-colors dark:bg-input/80',
          'group-data-[selected]:bg-primary group-data-[focus-visible]:ring-[3px] group-data-[focus-visible]:ring-ring/50',
          size === 'sm' ? 'h-[14px] w-6' : 'h-[18.4px] w-8',
        )}
      >
        <span
          data-slot="switch-thumb"
          className={cn(
            'pointer-events-none block rounded-full bg-background ring-0 transition-transform dark:bg-foreground group-data-[selected]:dark:bg-primary-foreground',
            size === 'sm'
              ? 'size-3 group-data-[selected]:translate-x-[10px]'
              : 'size-4 group-data-[selected]:translate-x-[14px]',
            'translate-x-0',
          )}
        />
      </span>
      {children !== undefined && <span data-slot="switch-label">{children}</span>}
    </AriaSwitch>
  );
}
