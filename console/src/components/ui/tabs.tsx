import { createContext, useContext } from 'react';
import {
  Tab,
  TabList,
  TabPanel,
  Tabs as AriaTabs,
  type TabListProps,
  type TabPanelProps,
  type TabProps,
  type TabsProps as AriaTabsProps,
} from 'react-aria-components';
import { cn } from '@/lib/utils';

export function Tabs({
  className,
  orientation = 'horizontal',
  ...props
}: Omit<AriaTabsProps, 'className'> & { className?: string }) {
  return (
    <AriaTabs
      data-slot="tabs"
      orientation={orientation}
      className={cn('group/tabs flex gap-2 data-[orientation=horizontal]:flex-col', className)}
      {...props}
    />
  );
}

const TabsListVariantContext = createContext<'default' | 'line'>('default');

export interface TabsListProps<T extends object> extends Omit<TabListProps<T>, 'className'> {
  className?: string;
  variant?: 'default' | 'line';
}

export function TabsList<T extends object>({ className, variant = 'default', ...props }: TabsListProps<T>) {
  return (
    <TabsListVariantContext.Provider value={variant}>
      <TabList
        data-slot="tabs-list"
        data-variant={variant}
        className={cn(
          'group/tabs-list inline-flex w-fit items-center justify-center text-muted-foreground data-[orientation=vertical]:h-fit data-[orientation=vertical]:flex-col data-[orientation=vertical]:items-stretch',
          variant === 'default'
            ? 'h-9 rounded-lg bg-muted p-[3px]'
            : 'h-9 gap-1 rounded-none border-b bg-transparent p-0',
          className,
        )}
        {...props}
      />
    </TabsListVariantContext.Provider>
  );
}

export function TabsTrigger({ className, ...props }: Omit<TabProps, 'className'> & { className?: string }) {
  const variant = useContext(TabsListVariantContext);
  return (
    <Tab
      data-slot="tabs-trigger"
      className={cn(
        'inline-flex h-full flex-1 items-center justify-center gap-1.5 whitespace-nowrap rounded-md border border-transparent px-2 py-1 text-sm font-medium outline-none transition-[color,box-shadow] data-[disabled]:opacity-50 data-[focus-visible]:ring-[3px] data-[focus-visible]:ring-ring/50 data-[hovered]:text-foreground',
        variant === 'default'
          ? 'data-[selected]:bg-background data-[selected]:text-foreground data-[selected]:shadow-sm dark:data-[selected]:border-input dark:data-[selected]:bg-input/30'
          : 'rounded-none border-b-2 data-[selected]:border-b-primary data-[selected]:text-foreground',
        className,
      )}
      {...props}
    />
  );
}

export function TabsContent({
  className,
  ...props
}: Omit<TabPanelProps, 'className'> & { className?: string }) {
  return <TabPanel data-slot="tabs-content" className={cn('flex-1 outline-none', className)} {...props} />;
}
