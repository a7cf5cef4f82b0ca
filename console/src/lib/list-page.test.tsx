import { act, renderHook } from '@testing-library/react';
import { configureKitToasts } from './kit-toasts';
import {
  exportFileName,
  isReasonLongEnough,
  localTextToIso,
  normalizeListFilters,
  normalizePagedResult,
  useClampPage,
  useFingerprintedIdempotencyKey,
  useListPage,
} from './list-page';

describe('normalizePagedResult', () => {
  test('fills what the envelope lacks', () => {
    expect(normalizePagedResult({ data: ['a', 'b', 'c'] })).toEqual({
      items: ['a', 'b', 'c'],
      page: 1,
      pageSize: 3,
      pageCount: 0,
      total: 3,
      requestId: '',
    });
  });
  test('keeps the reported paging', () => {
    expect(
      normalizePagedResult({
        data: [1],
        meta: { page: 3, pageSize: 20, pageCount: 7, total: 121 },
        requestId: 'r-1',
      }),
    ).toEqual({ items: [1], page: 3, pageSize: 20, pageCount: 7, total: 121, requestId: 'r-1' });
  });
});

test('normalizeListFilters trims, drops empty and ALL, converts picker texts', () => {
  const draft = {
    keyword: '  V1024 ',
    note: '   ',
    status: 'ALL',
    game: 'g-1',
    createdFrom: '2026-01-05T09:07',
    createdTo: '',
    tags: [],
    flag: false,
  };
  expect(normalizeListFilters(draft, { dateFields: ['createdFrom', 'createdTo'] })).toEqual({
    keyword: 'V1024',
    game: 'g-1',
    createdFrom: new Date(2026, 0, 5, 9, 7).toISOString(),
    flag: false,
  });
  expect(localTextToIso('2026-02-31')).toBeUndefined();
  expect(localTextToIso('2026-02-28')).toBe(new Date(2026, 1, 28).toISOString());
});

describe('useListPage', () => {
  const defaults = { keyword: '', status: 'ALL', from: '', to: '' };

  test('查询 applies the normalised draft on page 1, and refetches when nothing changed', () => {
    const { result } = renderHook(() => useListPage({ defaultFilters: defaults }));
    const refetch = vi.fn();
    act(() => result.current.setDraft({ ...defaults, keyword: ' abc ' }));
    act(() => result.current.setPage(4));
    act(() => result.current.search(refetch));
    expect(result.current.applied).toEqual({ keyword: 'abc' });
    expect(result.current.page).toBe(1);
    expect(refetch).not.toHaveBeenCalled();
    // The key is unchanged now: each further press must fetch explicitly.
    act(() => result.current.search(refetch));
    act(() => result.current.search(refetch));
    expect(refetch).toHaveBeenCalledTimes(2);
    expect(result.current.draft.keyword).toBe(' abc ');
  });

  test('重置 restores the defaults and refetches only when nothing would change', () => {
    const { result } = renderHook(() => useListPage({ defaultFilters: defaults }));
    const refetch = vi.fn();
    act(() => result.current.setDraft({ ...defaults, keyword: 'x' }));
    act(() => result.current.search());
    act(() => result.current.reset(refetch));
    expect(result.current.draft).toEqual(defaults);
    expect(result.current.applied).toEqual({});
    expect(refetch).not.toHaveBeenCalled();
    act(() => result.current.reset(refetch));
    expect(refetch).toHaveBeenCalledTimes(1);
  });

  test('a failed draft check warns and changes nothing', () => {
    const warning = vi.fn();
    configureKitToasts({ success: () => undefined, warning });
    const { result } = renderHook(() =>
      useListPage({
        defaultFilters: defaults,
        validate: (d) => (d.from && d.to && d.from > d.to ? '开始时间不能晚于结束时间' : null),
      }),
    );
    act(() => result.current.setPage(2));
    act(() => result.current.setDraft({ ...defaults, from: '2026-03-02', to: '2026-03-01' }));
    act(() => result.current.search());
    expect(warning).toHaveBeenCalledWith('开始时间不能晚于结束时间');
    expect(result.current.applied).toEqual({});
    expect(result.current.page).toBe(2);
  });

  test('page size: only 10, 20 and 50, each returning to page 1', () => {
    const { result } = renderHook(() => useListPage({ defaultFilters: defaults }));
    expect(result.current.pageSize).toBe(20);
    act(() => result.current.setPage(3));
    act(() => result.current.setPageSize(30));
    expect([result.current.pageSize, result.current.page]).toEqual([20, 3]);
    act(() => result.current.setPageSize(50));
    expect([result.current.pageSize, result.current.page]).toEqual([50, 1]);
  });

  test('a reply with fewer pages moves the list to its last page', () => {
    const { result, rerender } = renderHook(
      ({ pageCount }: { pageCount: number | undefined }) => {
        const list = useListPage({ defaultFilters: defaults });
        useClampPage(pageCount, list.page, list.setPage);
        return list;
      },
      { initialProps: { pageCount: undefined as number | undefined } },
    );
    act(() => result.current.setPage(5));
    rerender({ pageCount: 0 });
    expect(result.current.page).toBe(5);
    rerender({ pageCount: 3 });
    expect(result.current.page).toBe(3);
  });
});

test('reasons need five characters once trimmed', () => {
  expect(isReasonLongEnough('  违规操作  ')).toBe(false);
  expect(isReasonLongEnough('违规操作了')).toBe(true);
  expect(isReasonLongEnough('    abcd\n')).toBe(false);
});

test('export file names carry the local date', () => {
  expect(exportFileName('订单管理', new Date(2026, 0, 5, 23, 59))).toBe('订单管理-2026-01-05.xlsx');
});

test('the fingerprinted key is reused while the command is unchanged and renewed when it changes', () => {
  let n = 0;
  const newKey = () => `key-${++n}`;
  const { result, rerender } = renderHook(() => useFingerprintedIdempotencyKey(newKey));
  const first = result.current({ orderId: 'o1', reason: '客户要求退款' });
  rerender();
  expect(result.current({ orderId: 'o1', reason: '客户要求退款' })).toBe(first);
  const edited = result.current({ orderId: 'o1', reason: '客户要求退款。' });
  expect(edited).not.toBe(first);
  // Going back to the first command is a new command again, not the old retry.
  expect(result.current({ orderId: 'o1', reason: '客户要求退款' })).not.toBe(edited);
  expect(n).toBe(3);
});
