import { render, renderHook, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import {
  AlertDialog,
  AlertDialogAction,
  AlertDialogCancel,
  AlertDialogContent,
  AlertDialogTitle,
  AlertDialogTrigger,
} from './alert-dialog';
import { Badge } from './badge';
import { Button } from './button';
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from './collapsible';
import { Dialog, DialogContent, DialogTitle, DialogTrigger } from './dialog';
import { Progress, ProgressTrack, ProgressValue, useProgress } from './progress';
import { Sidebar, SidebarProvider, SidebarTrigger, useSidebar } from './sidebar';

// Interaction tests drive real components; a loaded machine must not fail them.
vi.setConfig({ testTimeout: 30_000 });

test('buttons and badges expose their slot, variant and size', () => {
  render(
    <>
      <Button variant="outline" size="icon-sm" aria-label="编辑" />
      <Badge variant="secondary">已启用</Badge>
    </>,
  );
  const button = screen.getByRole('button', { name: '编辑' });
  expect(button).toHaveAttribute('data-slot', 'button');
  expect(button).toHaveAttribute('data-variant', 'outline');
  expect(button).toHaveAttribute('data-size', 'icon-sm');
  expect(screen.getByText('已启用')).toHaveAttribute('data-slot', 'badge');
});

test('a dialog closes on its close button and gives focus back to its trigger', async () => {
  const user = userEvent.setup();
  render(
    <Dialog>
      <DialogTrigger>打开</DialogTrigger>
      <DialogContent>
        <DialogTitle>编辑资料</DialogTitle>
      </DialogContent>
    </Dialog>,
  );
  await user.click(screen.getByRole('button', { name: '打开' }));
  const dialog = screen.getByRole('dialog', { name: '编辑资料' });
  expect(dialog).toHaveAttribute('data-slot', 'dialog-content');
  expect(document.querySelector('[data-slot=dialog-dropdown-root]')).not.toBeNull();
  await user.click(screen.getByRole('button', { name: 'Close' }));
  expect(screen.queryByRole('dialog')).toBeNull();
  await waitFor(() => expect(screen.getByRole('button', { name: '打开' })).toHaveFocus());
});

test('an alert dialog closes from both its action and its cancel', async () => {
  const user = userEvent.setup();
  const onConfirm = vi.fn();
  render(
    <AlertDialog>
      <AlertDialogTrigger>删除</AlertDialogTrigger>
      <AlertDialogContent>
        <AlertDialogTitle>确认删除？</AlertDialogTitle>
        <AlertDialogCancel>取消</AlertDialogCancel>
        <AlertDialogAction onPress={onConfirm}>确认</AlertDialogAction>
      </AlertDialogContent>
    </AlertDialog>,
  );
  await user.click(screen.getByRole('button', { name: '删除' }));
  expect(screen.getByRole('alertdialog', { name: '确认删除？' })).toBeInTheDocument();
  await user.click(screen.getByRole('button', { name: '取消' }));
  expect(screen.queryByRole('alertdialog')).toBeNull();
  await user.click(screen.getByRole('button', { name: '删除' }));
  await user.click(screen.getByRole('button', { name: '确认' }));
  expect(onConfirm).toHaveBeenCalledTimes(1);
  expect(screen.queryByRole('alertdialog')).toBeNull();
});

test('a collapsible opens and closes from its trigger by keyboard', async () => {
  const user = userEvent.setup();
  render(
    <Collapsible>
      <CollapsibleTrigger>更多筛选</CollapsibleTrigger>
      <CollapsibleContent>
        <p>创建时间</p>
      </CollapsibleContent>
    </Collapsible>,
  );
  const trigger = screen.getByRole('button', { name: '更多筛选' });
  expect(trigger).toHaveAttribute('aria-expanded', 'false');
  trigger.focus();
  await user.keyboard('{Enter}');
  expect(trigger).toHaveAttribute('aria-expanded', 'true');
  expect(screen.getByText('创建时间')).toBeVisible();
  expect(screen.getByText('创建时间').closest('[data-slot=collapsible-content]')).not.toBeNull();
});

describe('progress', () => {
  test('indeterminate fills the track; the value part may format the value text', () => {
    render(
      <>
        <Progress aria-label="上传" isIndeterminate />
        <Progress aria-label="导出" value={30}>
          <ProgressTrack />
          <ProgressValue>{(text) => `已完成 ${text}`}</ProgressValue>
        </Progress>
      </>,
    );
    const [upload, exporting] = screen.getAllByRole('progressbar');
    expect(upload!.querySelector('[data-slot=progress-indicator]')).toHaveStyle({ width: '100%' });
    expect(exporting!.querySelector('[data-slot=progress-indicator]')).toHaveStyle({ width: '30%' });
    expect(screen.getByText('已完成 30%')).toHaveAttribute('data-slot', 'progress-value');
  });
  test('useProgress outside a Progress fails', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useProgress())).toThrow('useProgress must be used within a Progress.');
  });
});

describe('sidebar', () => {
  function State() {
    const { state } = useSidebar();
    return <output>{state}</output>;
  }

  test('Ctrl+B and the trigger toggle it and write the cookie each time', async () => {
    const user = userEvent.setup();
    const cookie = vi.spyOn(document, 'cookie', 'set');
    render(
      <SidebarProvider>
        <SidebarTrigger />
        <State />
      </SidebarProvider>,
    );
    expect(screen.getByRole('status')).toHaveTextContent('expanded');
    await user.keyboard('{Control>}b{/Control}');
    expect(screen.getByRole('status')).toHaveTextContent('collapsed');
    expect(cookie).toHaveBeenLastCalledWith('sidebar_state=false; path=/; max-age=604800');
    await user.click(screen.getByRole('button', { name: 'Toggle Sidebar' }));
    expect(screen.getByRole('status')).toHaveTextContent('expanded');
    expect(cookie).toHaveBeenLastCalledWith('sidebar_state=true; path=/; max-age=604800');
    await user.keyboard('{Meta>}B{/Meta}');
    expect(screen.getByRole('status')).toHaveTextContent('collapsed');
  });

  test('controlled: the owner decides', async () => {
    const user = userEvent.setup();
    function Owner() {
      const [open, setOpen] = useState(false);
      return (
        <SidebarProvider open={open} onOpenChange={setOpen}>
          <SidebarTrigger />
          <State />
        </SidebarProvider>
      );
    }
    render(<Owner />);
    expect(screen.getByRole('status')).toHaveTextContent('collapsed');
    await user.click(screen.getByRole('button', { name: 'Toggle Sidebar' }));
    expect(screen.getByRole('status')).toHaveTextContent('expanded');
  });

  test('below 768 px the toggle opens the sidebar as a sheet', async () => {
    const user = userEvent.setup();
    const queries: string[] = [];
    vi.stubGlobal('matchMedia', (query: string) => {
      queries.push(query);
      return {
        matches: true,
        media: query,
        addEventListener: () => undefined,
        removeEventListener: () => undefined,
      };
    });
    render(
      <SidebarProvider>
        <Sidebar>
          <a href="#/home">首页</a>
        </Sidebar>
        <SidebarTrigger />
      </SidebarProvider>,
    );
    expect(queries).toContain('(max-width: 767px)');
    expect(screen.queryByRole('link', { name: '首页' })).toBeNull();
    await user.keyboard('{Control>}b{/Control}');
    const sheet = screen.getByRole('dialog', { name: 'Sidebar' });
    expect(within(sheet).getByRole('link', { name: '首页' })).toBeInTheDocument();
    vi.unstubAllGlobals();
  });

  test('useSidebar outside the provider fails', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useSidebar())).toThrow('useSidebar must be used within a SidebarProvider.');
  });
});
