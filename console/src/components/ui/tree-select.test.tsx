import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Dialog, DialogContent, DialogTitle } from './dialog';
import { TreeSelect, type TreeSelectOption } from './tree-select';
import { flattenOptions, visibleOptions } from './tree-select-model';

// Interaction tests drive real components; a loaded machine must not fail them.
vi.setConfig({ testTimeout: 30_000 });

// 王者荣耀 is a group node; 段位 has a disabled child.
const games: TreeSelectOption[] = [
  {
    value: 'wz',
    label: '王者荣耀',
    selectable: false,
    children: [
      {
        value: 'wz-rank',
        label: <b>段位</b>,
        textValue: 'Rank 段位',
        children: [
          { value: 'wz-rank-gold', label: '黄金' },
          { value: 'wz-rank-king', label: '王者', disabled: true },
        ],
      },
      { value: 'wz-peak', label: ['巅峰', '赛'] },
    ],
  },
  { value: 'hp', label: '和平精英', children: [{ value: 'hp-ace', label: '王牌' }] },
  { value: 'lol', label: 10086 },
];

test('flattening is depth first with depth, parent and ids in order', () => {
  const flat = flattenOptions(games, 'game');
  expect(flat.map((o) => [o.value, o.depth, o.parentValue, o.id, o.text])).toEqual([
    ['wz', 0, null, 'game-option-0', '王者荣耀'],
    ['wz-rank', 1, 'wz', 'game-option-1', 'Rank 段位'],
    ['wz-rank-gold', 2, 'wz-rank', 'game-option-2', '黄金'],
    ['wz-rank-king', 2, 'wz-rank', 'game-option-3', '王者'],
    ['wz-peak', 1, 'wz', 'game-option-4', '巅峰 赛'],
    ['hp', 0, null, 'game-option-5', '和平精英'],
    ['hp-ace', 1, 'hp', 'game-option-6', '王牌'],
    ['lol', 0, null, 'game-option-7', '10086'],
  ]);
});

test('search matches textValue, keeps every ancestor and ignores the stored expansion', () => {
  const flat = flattenOptions(games, 'g');
  const values = (search: string, expanded: string[] = []) =>
    visibleOptions(flat, search, new Set(expanded)).map((o) => o.value);
  expect(values('  RANK ')).toEqual(['wz', 'wz-rank']);
  expect(values('黄金')).toEqual(['wz', 'wz-rank', 'wz-rank-gold']);
  expect(values('王')).toEqual(['wz', 'wz-rank', 'wz-rank-king', 'hp', 'hp-ace']);
  expect(values('nothing')).toEqual([]);
  // Without a search only expanded branches show their children.
  expect(values('', ['hp'])).toEqual(['wz', 'hp', 'hp-ace', 'lol']);
  expect(values('', ['wz-rank'])).toEqual(['wz', 'hp', 'lol']);
});

describe('TreeSelect', () => {
  test('keyboard: open on ArrowDown, expand and collapse, move to the parent, choose; focus returns', async () => {
    const user = userEvent.setup();
    const onValueChange = vi.fn();
    render(<TreeSelect id="game" aria-label="游戏" options={games} onValueChange={onValueChange} />);
    const trigger = screen.getByRole('combobox', { name: '游戏' });
    expect(trigger).toHaveAttribute('aria-haspopup', 'tree');
    trigger.focus();
    await user.keyboard('{ArrowDown}');
    const tree = screen.getByRole('tree');
    expect(trigger).toHaveAttribute('aria-expanded', 'true');
    expect(trigger).toHaveAttribute('aria-activedescendant', 'game-option-0');
    // Enter on the group node only opens it.
    await user.keyboard('{Enter}');
    expect(onValueChange).not.toHaveBeenCalled();
    expect(within(tree).getByRole('treeitem', { name: /段位/ })).toHaveAttribute('aria-level', '2');
    await user.keyboard('{ArrowDown}');
    expect(trigger).toHaveAttribute('aria-activedescendant', 'game-option-1');
    // Into the list: rows take focus from here on.
    screen.getByRole('treeitem', { name: /段位/ }).focus();
    await user.keyboard('{ArrowRight}');
    expect(screen.getByRole('treeitem', { name: /黄金/ })).toBeInTheDocument();
    await user.keyboard('{ArrowDown}');
    expect(screen.getByRole('treeitem', { name: /黄金/ })).toHaveFocus();
    // The disabled 王者 is skipped.
    await user.keyboard('{ArrowDown}');
    expect(screen.getByRole('treeitem', { name: /巅峰/ })).toHaveFocus();
    await user.keyboard('{ArrowLeft}');
    expect(screen.getByRole('treeitem', { name: /王者荣耀/ })).toHaveFocus();
    await user.keyboard('{End}');
    expect(screen.getByRole('treeitem', { name: '10086' })).toHaveFocus();
    await user.keyboard('{ArrowDown}');
    expect(screen.getByRole('treeitem', { name: /王者荣耀/ })).toHaveFocus();
    // Type-ahead on the row texts.
    await user.keyboard('和');
    expect(screen.getByRole('treeitem', { name: /和平精英/ })).toHaveFocus();
    await user.keyboard('{ArrowUp}{ArrowUp}{Enter}');
    expect(onValueChange).toHaveBeenLastCalledWith(
      'wz-rank-gold',
      expect.objectContaining({ value: 'wz-rank-gold' }),
    );
    expect(screen.queryByRole('tree')).toBeNull();
    expect(trigger).toHaveFocus();
    expect(trigger).toHaveTextContent('黄金');
  });

  test('multiple: toggles, skips disabled and group nodes, shows tags with +N and removes them', async () => {
    const user = userEvent.setup();
    const onValueChange = vi.fn();
    render(
      <TreeSelect
        selectionMode="multiple"
        aria-label="游戏"
        options={games}
        defaultExpandedValues={['wz-rank', 'hp']}
        maxTagCount={2}
        clearable
        onValueChange={onValueChange}
      />,
    );
    await user.click(screen.getByRole('combobox'));
    const tree = screen.getByRole('tree');
    expect(tree).toHaveAttribute('aria-multiselectable', 'true');
    // Pressing the group node opens it instead of selecting it.
    await user.click(within(tree).getByRole('treeitem', { name: /王者荣耀/ }));
    expect(within(tree).getByRole('treeitem', { name: /王者荣耀/ })).toHaveAttribute('aria-expanded', 'true');
    await user.click(within(tree).getByRole('treeitem', { name: /王者$/ }));
    expect(onValueChange).not.toHaveBeenCalled();
    for (const name of [/黄金/, /王牌/, '10086'])
      await user.click(within(tree).getByRole('treeitem', { name }));
    expect(onValueChange).toHaveBeenLastCalledWith(
      ['wz-rank-gold', 'hp-ace', 'lol'],
      [
        expect.objectContaining({ value: 'wz-rank-gold' }),
        expect.objectContaining({ value: 'hp-ace' }),
        expect.objectContaining({ value: 'lol' }),
      ],
    );
    // The list stays open in multiple mode; a second press deselects.
    await user.click(within(tree).getByRole('treeitem', { name: /王牌/ }));
    expect(onValueChange).toHaveBeenLastCalledWith(['wz-rank-gold', 'lol'], expect.any(Array));
    await user.click(within(tree).getByRole('treeitem', { name: /王牌/ }));
    expect(within(tree).getByRole('treeitem', { name: /王者荣耀/ })).not.toHaveAttribute('aria-selected');
    expect(screen.getByRole('combobox')).toHaveTextContent('黄金10086+1');
    await user.click(screen.getByRole('button', { name: '移除 黄金' }));
    expect(onValueChange).toHaveBeenLastCalledWith(['lol', 'hp-ace'], expect.any(Array));
    await user.click(screen.getByRole('button', { name: '清空选择' }));
    expect(onValueChange).toHaveBeenLastCalledWith([], []);
    expect(screen.getByRole('combobox')).toHaveTextContent('请选择');
  });

  test('a flat list is a listbox; search filters it and reports when nothing matches', async () => {
    const user = userEvent.setup();
    render(
      <TreeSelect
        aria-label="状态"
        searchable
        options={[
          { value: 'ENABLED', label: '启用' },
          { value: 'DISABLED', label: '停用' },
        ]}
      />,
    );
    const trigger = screen.getByRole('combobox');
    expect(trigger).toHaveAttribute('aria-haspopup', 'listbox');
    await user.click(trigger);
    const search = screen.getByRole('searchbox', { name: '搜索选项' });
    await waitFor(() => expect(search).toHaveFocus());
    expect(screen.getAllByRole('option')).toHaveLength(2);
    await user.keyboard('停');
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toEqual(['停用']);
    await user.keyboard('{ArrowDown}');
    expect(screen.getByRole('option', { name: '停用' })).toHaveFocus();
    await user.keyboard('{Backspace}');
    await user.click(search);
    await user.keyboard('x');
    expect(screen.getByText('没有匹配的选项')).toBeInTheDocument();
  });

  test('a long list mounts the options in view, and the keyboard still reaches its end', () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => undefined);
    const height = vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(function (
      this: HTMLElement,
    ) {
      return this.dataset.slot === 'dropdown-layer' ? 320 : 0;
    });
    const runFrames = () => {
      while (frames.length > 0) act(() => frames.shift()!(0));
    };
    try {
      const onValueChange = vi.fn();
      const many = Array.from({ length: 1000 }, (_, i) => ({ value: `o${i}`, label: `选项 ${i}` }));
      render(<TreeSelect aria-label="打手" searchable options={many} onValueChange={onValueChange} />);
      fireEvent.click(screen.getByRole('combobox', { name: '打手' }));
      runFrames();
      const listbox = screen.getByRole('listbox');
      const options = () => within(listbox).getAllByRole('option');
      expect(options().length).toBeLessThan(60);
      expect(options()[0]).toHaveAttribute('aria-posinset', '1');
      expect(options()[0]).toHaveAttribute('aria-setsize', '1000');
      // A search that leaves few matches shows them all.
      const search = screen.getByRole('searchbox');
      fireEvent.change(search, { target: { value: '选项 99' } });
      runFrames();
      expect(options().map((row) => row.textContent)).toEqual([
        '选项 99',
        ...Array.from({ length: 10 }, (_, i) => `选项 99${i}`),
      ]);
      fireEvent.change(search, { target: { value: '' } });
      runFrames();
      // End moves to the last option: the list scrolls there, it mounts and takes the focus.
      fireEvent.keyDown(options()[0]!, { key: 'End' });
      const surface = listbox.closest<HTMLElement>('[data-slot=dropdown-layer]')!;
      expect(surface.scrollTop).toBeGreaterThan(30_000);
      fireEvent.scroll(surface);
      runFrames();
      const last = within(listbox).getByRole('option', { name: '选项 999' });
      expect(last).toHaveFocus();
      expect(last).toHaveAttribute('aria-posinset', '1000');
      expect(within(listbox).queryByRole('option', { name: '选项 0' })).toBeNull();
      fireEvent.keyDown(last, { key: 'Enter' });
      expect(onValueChange).toHaveBeenLastCalledWith('o999', expect.objectContaining({ value: 'o999' }));
    } finally {
      height.mockRestore();
      vi.unstubAllGlobals();
    }
  });

  test('Escape inside a dialog closes only the select and returns focus to it', async () => {
    const user = userEvent.setup();
    const onDialogChange = vi.fn();
    render(
      <Dialog defaultOpen onOpenChange={onDialogChange}>
        <DialogContent>
          <DialogTitle>指派</DialogTitle>
          <TreeSelect aria-label="游戏" options={games} />
        </DialogContent>
      </Dialog>,
    );
    const trigger = screen.getByRole('combobox');
    await user.click(trigger);
    const tree = screen.getByRole('tree');
    // Rendered into the dialog's own popover root, above the dialog content.
    expect(tree.closest('[data-slot=dialog-dropdown-root]')).not.toBeNull();
    within(tree).getAllByRole('treeitem')[0]!.focus();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('tree')).toBeNull();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    expect(trigger).toHaveFocus();
    expect(onDialogChange).not.toHaveBeenCalled();
    await user.keyboard('{Escape}');
    expect(onDialogChange).toHaveBeenCalledWith(false);
  });
});
