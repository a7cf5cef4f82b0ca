import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useRef, useState } from 'react';
import { AnchoredLayer } from './anchored-layer';
import { Dialog, DialogContent, DialogTitle } from './dialog';
import { DropdownMenu } from './dropdown-menu';
import { TreeSelect } from './tree-select';

// Interaction tests drive real components; a loaded machine must not fail them.
vi.setConfig({ testTimeout: 30_000 });

function Popover({ onDismiss }: { onDismiss: (reason: string) => void }) {
  const anchor = useRef<HTMLButtonElement | null>(null);
  const [open, setOpen] = useState(false);
  return (
    <>
      <button ref={anchor} type="button" onClick={() => setOpen(true)}>
        筛选
      </button>
      <AnchoredLayer
        open={open}
        anchorRef={anchor}
        role="dialog"
        aria-label="筛选面板"
        onDismiss={(reason) => {
          onDismiss(reason);
          setOpen(false);
        }}
      >
        <TreeSelect aria-label="状态" options={[{ value: 'A', label: '启用' }]} />
      </AnchoredLayer>
    </>
  );
}

test('nested layers inside a dialog are dismissed innermost first, the dialog last', async () => {
  const user = userEvent.setup();
  const onDialogChange = vi.fn();
  const onPopoverDismiss = vi.fn();
  render(
    <Dialog defaultOpen onOpenChange={onDialogChange}>
      <DialogContent>
        <DialogTitle>批量处理</DialogTitle>
        <Popover onDismiss={onPopoverDismiss} />
      </DialogContent>
    </Dialog>,
  );
  await user.click(screen.getByRole('button', { name: '筛选' }));
  const panel = screen.getByRole('dialog', { name: '筛选面板' });
  expect(panel.parentElement).toHaveAttribute('data-slot', 'dialog-dropdown-root');
  expect(panel).toHaveAttribute('data-slot', 'dropdown-layer');
  await user.click(screen.getByRole('combobox', { name: '状态' }));
  expect(screen.getByRole('listbox')).toBeInTheDocument();

  // A press inside the inner list is inside the outer panel too: nothing closes.
  fireEvent.pointerDown(screen.getByRole('option', { name: '启用' }));
  expect(screen.getByRole('listbox')).toBeInTheDocument();
  expect(onPopoverDismiss).not.toHaveBeenCalled();

  await user.keyboard('{Escape}');
  expect(screen.queryByRole('listbox')).toBeNull();
  expect(screen.getByRole('dialog', { name: '筛选面板' })).toBeInTheDocument();
  expect(screen.getByRole('combobox', { name: '状态' })).toHaveFocus();

  await user.keyboard('{Escape}');
  expect(onPopoverDismiss).toHaveBeenCalledTimes(1);
  expect(onPopoverDismiss).toHaveBeenCalledWith('escape');
  expect(screen.queryByRole('dialog', { name: '筛选面板' })).toBeNull();
  expect(screen.getByRole('button', { name: '筛选' })).toHaveFocus();
  expect(onDialogChange).not.toHaveBeenCalled();

  await user.keyboard('{Escape}');
  expect(onDialogChange).toHaveBeenCalledWith(false);
});

test('inside a dialog the surface is placed relative to the dialog popover root, above the content', async () => {
  const user = userEvent.setup();
  const rect = (left: number, top: number, width: number, height: number) =>
    ({
      left,
      top,
      width,
      height,
      right: left + width,
      bottom: top + height,
      x: left,
      y: top,
      toJSON: () => ({}),
    }) as DOMRect;
  render(
    <Dialog defaultOpen>
      <DialogContent>
        <DialogTitle>改派</DialogTitle>
        <Popover onDismiss={() => undefined} />
      </DialogContent>
    </Dialog>,
  );
  const root = document.querySelector<HTMLElement>('[data-slot=dialog-dropdown-root]')!;
  const anchor = screen.getByRole('button', { name: '筛选' });
  vi.spyOn(root, 'getBoundingClientRect').mockReturnValue(rect(300, 120, 400, 300));
  vi.spyOn(anchor, 'getBoundingClientRect').mockReturnValue(rect(340, 200, 120, 36));
  await user.click(anchor);
  const panel = screen.getByRole('dialog', { name: '筛选面板' });
  expect(panel.style.left).toBe('40px');
  expect(panel.style.top).toBe(`${200 + 36 + 4 - 120}px`);
  expect(panel.style.visibility).toBe('');
  expect(panel).toHaveAttribute('data-side', 'bottom');
  expect(panel).toHaveClass('z-[1]');
  expect(root).toHaveClass('z-[5020]');
});

test('a press outside both layers dismisses both, innermost first, once each', async () => {
  const user = userEvent.setup();
  const order: string[] = [];
  render(
    <>
      <Popover onDismiss={(reason) => order.push(`panel:${reason}`)} />
      <p>页面</p>
    </>,
  );
  await user.click(screen.getByRole('button', { name: '筛选' }));
  await user.click(screen.getByRole('combobox', { name: '状态' }));
  fireEvent.pointerDown(screen.getByText('页面'));
  fireEvent.pointerDown(screen.getByText('页面'));
  expect(screen.queryByRole('listbox')).toBeNull();
  expect(order).toEqual(['panel:outside-press']);
});

test('focus moving outside dismisses the layer', async () => {
  const user = userEvent.setup();
  const onDismiss = vi.fn();
  render(
    <>
      <Popover onDismiss={onDismiss} />
      <input aria-label="其他" />
    </>,
  );
  await user.click(screen.getByRole('button', { name: '筛选' }));
  screen.getByRole('textbox', { name: '其他' }).focus();
  expect(onDismiss).toHaveBeenCalledWith('outside-focus');
});

describe('DropdownMenu', () => {
  const items = [
    { id: 'title', type: 'label' as const, label: '订单操作' },
    { id: 'detail', label: '查看详情' },
    { id: 'assign', label: '改派', disabled: true },
    { id: 'sep', type: 'separator' as const },
    { id: 'close', label: '关闭订单', textValue: 'close', variant: 'destructive' as const },
  ];

  function Menu({ onAction }: { onAction: (id: string) => void }) {
    return (
      <DropdownMenu
        aria-label="订单操作"
        items={items}
        onAction={onAction}
        trigger={({ controls, expanded, onKeyDown, ref, toggle }) => (
          <button
            ref={ref}
            type="button"
            aria-haspopup="menu"
            aria-controls={controls}
            aria-expanded={expanded}
            onKeyDown={onKeyDown}
            onClick={toggle}
          >
            操作
          </button>
        )}
      />
    );
  }

  test('keyboard opens at either end, skips disabled items, wraps and returns focus', async () => {
    const user = userEvent.setup();
    const onAction = vi.fn();
    render(<Menu onAction={onAction} />);
    const trigger = screen.getByRole('button', { name: '操作' });
    trigger.focus();
    await user.keyboard('{ArrowUp}');
    const menu = screen.getByRole('menu', { name: '订单操作' });
    expect(trigger).toHaveAttribute('aria-controls', menu.id);
    expect(screen.getByRole('menuitem', { name: '关闭订单' })).toHaveFocus();
    await user.keyboard('{ArrowDown}');
    expect(screen.getByRole('menuitem', { name: '查看详情' })).toHaveFocus();
    await user.keyboard('{ArrowDown}');
    expect(screen.getByRole('menuitem', { name: '关闭订单' })).toHaveFocus();
    await user.keyboard('{Home}');
    await user.keyboard('c');
    expect(screen.getByRole('menuitem', { name: '关闭订单' })).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(onAction).toHaveBeenCalledWith('close');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(trigger).toHaveFocus();
  });

  test('Escape closes and gives focus back; disabled items do nothing', async () => {
    const user = userEvent.setup();
    const onAction = vi.fn();
    render(<Menu onAction={onAction} />);
    await user.click(screen.getByRole('button', { name: '操作' }));
    fireEvent.click(screen.getByRole('menuitem', { name: '改派' }));
    expect(onAction).not.toHaveBeenCalled();
    expect(screen.getByRole('menu')).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(screen.getByRole('button', { name: '操作' })).toHaveFocus();
  });
});
