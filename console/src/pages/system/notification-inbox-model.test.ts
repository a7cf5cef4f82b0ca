import { describe, expect, it } from 'vitest';
import { inboxListQuery, inboxTabLabel, resourceBusinessNoLabel } from './notification-inbox-model';

describe('inboxListQuery', () => {
  it.each([
    [{ category: 'ALL', unread: 'ALL' } as const, { page: 2, pageSize: 20 }],
    [{ category: 'ORDER', unread: 'ALL' } as const, { page: 2, pageSize: 20, category: 'ORDER' }],
    [{ category: 'ALL', unread: 'UNREAD' } as const, { page: 2, pageSize: 20, unread: true }],
  ])('%j asks for %j', (filter, query) => {
    expect(inboxListQuery(filter, 2, 20)).toEqual(query);
  });
});

describe('resourceBusinessNoLabel', () => {
  it.each([
    [{ resourceType: 'ORDER', resourceBusinessNo: 'QV2026', resourceDocumentId: 'o1' }, 'QV2026'],
    [{ resourceType: 'order', resourceBusinessNo: null, resourceDocumentId: 'o1' }, '订单编号暂不可用'],
    [{ resourceType: 'wallet', resourceBusinessNo: 'W9', resourceDocumentId: null }, 'W9'],
    [{ resourceType: 'wallet', resourceBusinessNo: '', resourceDocumentId: 'w1' }, '可打开关联资源'],
    [{ resourceType: null, resourceBusinessNo: null, resourceDocumentId: null }, '无关联资源'],
  ])('%j reads %s', (row, label) => {
    expect(resourceBusinessNoLabel(row)).toBe(label);
  });
});

describe('inboxTabLabel', () => {
  it('shows the unread count in full-width parentheses only when there is one', () => {
    expect(inboxTabLabel(0)).toBe('我的通知');
    expect(inboxTabLabel(120)).toBe('我的通知（120）');
  });
});
