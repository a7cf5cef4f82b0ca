import { afterEach, describe, expect, it, vi } from 'vitest';
import * as client from '@/api/client';
import type { PagedResult } from '@/api/envelope';
import { findOrderByNumber, orderOperations } from './orders-api';
import type { OrderRecord } from './order-types';

const row = (documentId: string, orderNo: string) => ({
  documentId,
  orderNo,
  version: 1,
  status: 'COMPLETED',
});

function pages(...items: Array<Array<ReturnType<typeof row>>>) {
  return vi.spyOn(orderOperations, 'ordersList').mockImplementation(async (query) => {
    const page = Number(query.page);
    return {
      items: items[page - 1] ?? [],
      page,
      pageSize: 100,
      pageCount: items.length,
      total: items.flat().length,
      requestId: '',
    } as PagedResult<OrderRecord>;
  });
}

describe('findOrderByNumber', () => {
  afterEach(() => vi.restoreAllMocks());

  it('trims the number, matches it in any case and loads the match', async () => {
    const list = pages([row('a', 'QVAB12'), row('b', 'QVAB123')]);
    const get = vi.spyOn(orderOperations, 'ordersGet').mockResolvedValue(row('a', 'QVAB12') as OrderRecord);
    await expect(findOrderByNumber('  qvab12 ')).resolves.toMatchObject({ documentId: 'a' });
    expect(list).toHaveBeenCalledWith({ orderNo: 'qvab12', page: 1, pageSize: 100 }, undefined);
    expect(get).toHaveBeenCalledWith('a', undefined);
  });

  it.each([
    ['empty', '  ', [[row('a', 'QV1')]], '请输入订单编号'],
    ['no match', 'QV9', [[row('a', 'QV1')]], '未找到该订单编号，请核对后重试'],
    [
      'numbers that differ only by case',
      'qv1',
      [[row('a', 'QV1'), row('b', 'qv1')]],
      '订单编号匹配到多条订单，请联系管理员检查编号唯一性',
    ],
    [
      'a page-2 match with another id',
      'QV1',
      [[row('a', 'QV1')], [row('b', 'QV1')]],
      '订单编号匹配到多条订单，请联系管理员检查编号唯一性',
    ],
  ])('fails on %s', async (_name, text, items, message) => {
    pages(...items);
    vi.spyOn(orderOperations, 'ordersGet').mockResolvedValue(row('a', 'QV1') as OrderRecord);
    await expect(findOrderByNumber(text)).rejects.toThrow(message);
  });

  it('reads every page even after a match, and accepts the same id again', async () => {
    const list = pages([row('a', 'QV1')], [], [row('a', 'QV1')]);
    vi.spyOn(orderOperations, 'ordersGet').mockResolvedValue(row('a', 'QV1') as OrderRecord);
    await expect(findOrderByNumber('QV1')).resolves.toMatchObject({ documentId: 'a' });
    expect(list).toHaveBeenCalledTimes(3);
  });
});

describe('evidence uploads', () => {
  afterEach(() => vi.restoreAllMocks());

  it('give a video the attachment upload time, not the default 15 s, under a key of their own', async () => {
    const request = vi.spyOn(client, 'adminRequest').mockResolvedValue({ data: { documentId: 'f1' } });
    const file = new File(['x'], 'clip.mp4', { type: 'video/mp4' });
    await orderOperations.orderProgressMediaUpload(file, 'o1');
    await orderOperations.orderProgressMediaUpload(file, 'o1');
    const [first, second] = request.mock.calls.map(([, options]) => options);
    expect(first).toMatchObject({ method: 'POST', timeout: 180_000 });
    const form = first?.body as FormData;
    expect([form.get('purpose'), form.get('orderId'), (form.get('file') as File).name]).toEqual([
      'ORDER_PROGRESS',
      'o1',
      'clip.mp4',
    ]);
    expect(second?.idempotencyKey).not.toBe(first?.idempotencyKey);
  });
});
