import { describe, expect, it } from 'vitest';
import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { SelectionList, type SelectableItem } from './catalog-parts';

const items = (count: number): SelectableItem[] =>
  Array.from({ length: count }, (_, i) => ({ id: `n${i}`, primary: `节点 ${i}`, secondary: `路径 ${i}` }));

function Harness({ list, initial = [] }: { list: SelectableItem[]; initial?: string[] }) {
  const [selected, setSelected] = useState<string[]>(initial);
  return (
    <>
      <SelectionList
        label="挂载属性节点"
        filter=""
        onFilter={() => undefined}
        placeholder="筛选"
        items={list}
        allIds={list.map((item) => item.id)}
        selected={selected}
        onChange={setSelected}
        emptyText="无"
      />
      <output aria-label="已选">{selected.join(',')}</output>
    </>
  );
}

const boxes = () => within(screen.getByRole('group', { name: '挂载属性节点' })).queryAllByRole('checkbox');

describe('SelectionList', () => {
  it('mounts every row of a short list, and only the rows near the view of a long one', () => {
    const { unmount } = render(<Harness list={items(50)} />);
    expect(boxes()).toHaveLength(50);
    unmount();

    render(<Harness list={items(600)} />);
    const list = screen.getByRole('list');
    expect(list.dataset.items).toBe('600');
    expect(boxes().length).toBeLessThan(60);
    expect(screen.getByText('节点 0')).toBeTruthy();
    expect(screen.queryByText('节点 599')).toBeNull();
    // Scrolled to its end, the last rows are there and the first are gone.
    list.scrollTop = 600 * 40;
    fireEvent.scroll(list);
    expect(screen.getByText('节点 599')).toBeTruthy();
    expect(screen.queryByText('节点 0')).toBeNull();
  });

  it('toggles rows of a long list against the latest selection, and 全选 reaches unmounted rows', async () => {
    const user = userEvent.setup();
    render(<Harness list={items(600)} initial={['n500']} />);
    await user.click(screen.getByRole('checkbox', { name: /^节点 1(?!\d)/ }));
    await user.click(screen.getByRole('checkbox', { name: /^节点 2(?!\d)/ }));
    expect(screen.getByLabelText('已选').textContent).toBe('n500,n1,n2');
    await user.click(screen.getByRole('checkbox', { name: /^节点 1(?!\d)/ }));
    expect(screen.getByLabelText('已选').textContent).toBe('n500,n2');
    await user.click(screen.getByRole('button', { name: '全选' }));
    expect(screen.getByLabelText('已选').textContent?.split(',')).toHaveLength(600);
  });
});
