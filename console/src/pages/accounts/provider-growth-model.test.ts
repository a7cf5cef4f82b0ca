import { describe, expect, it } from 'vitest';
import {
  GROWTH_POINTS_EMPTY,
  GROWTH_POINTS_INVALID,
  formatCnyAmount,
  formatLedgerTime,
  ledgerFooter,
  normalizeGrowthPage,
  performanceConditions,
  readGrowthPoints,
  rebuildAction,
  shortReasonMessage,
  signedPoints,
} from './provider-growth-model';

describe('growth points', () => {
  it.each([
    ['0', GROWTH_POINTS_INVALID],
    ['-0', GROWTH_POINTS_INVALID],
    ['1.5', GROWTH_POINTS_INVALID],
    ['1000001', GROWTH_POINTS_INVALID],
    ['-1000001', GROWTH_POINTS_INVALID],
    ['1,000,001', GROWTH_POINTS_INVALID],
    ['1e3', GROWTH_POINTS_INVALID],
    ['+5', GROWTH_POINTS_INVALID],
    ['0x10', GROWTH_POINTS_INVALID],
    ['--5', GROWTH_POINTS_INVALID],
    ['   ', GROWTH_POINTS_EMPTY],
  ])('%j is refused', (text, error) => {
    expect(readGrowthPoints(text)).toEqual({ error });
  });

  it.each([
    ['-1000000', -1_000_000],
    ['1000000', 1_000_000],
    [' 200 ', 200],
    ['-100', -100],
  ])('%j is accepted as %d', (text, points) => {
    expect(readGrowthPoints(text)).toEqual({ points });
  });

  it.each([
    [5, '+5'],
    [-5, '-5'],
    [0, '0'],
  ])('%d is shown signed as %j', (points, text) => {
    expect(signedPoints(points)).toBe(text);
  });
});

describe('texts', () => {
  it.each([
    [12_345_678, '¥123,456.78'],
    ['12345678', '¥123,456.78'],
    [-5, '-¥0.05'],
    [0, '¥0.00'],
    [1.5, '—'],
    [null, '—'],
  ])('fen %j reads %j', (fen, text) => {
    expect(formatCnyAmount(fen)).toBe(text);
  });

  it.each([
    [new Date(2026, 2, 4, 21, 5).toISOString(), '2026/03/04 21:05'],
    ['', '—'],
    [null, '—'],
    ['昨天晚上', '昨天晚上'],
  ])('ledger time %j reads %j', (text, shown) => {
    expect(formatLedgerTime(text)).toBe(shown);
  });

  it.each([
    ['', null],
    ['   ', null],
    [' 四个字 ', '调整原因至少需填写 5 个字'],
    ['五个字说明', null],
  ])('reason %j', (text, message) => {
    expect(shortReasonMessage(text, '调整原因')).toBe(message);
  });
});

describe('performance conditions', () => {
  it('refuses a start after the end', () => {
    expect(
      performanceConditions({ start: '2026-03-02T00:00', end: '2026-03-01T23:59', gameId: 'ALL' }).error,
    ).toBe('开始时间不能晚于结束时间');
  });

  it('sends instants for the given ends and leaves out the game for all games', () => {
    const start = '2026-03-01T08:00';
    expect(performanceConditions({ start, end: '', gameId: 'ALL' })).toEqual({
      error: null,
      query: { from: new Date(2026, 2, 1, 8, 0).toISOString() },
    });
    expect(performanceConditions({ start: '', end: '', gameId: 'game-7' }).query).toEqual({
      gameId: 'game-7',
    });
  });
});

describe('growth ledger', () => {
  const entry = { documentId: 'e1', eventNo: 'G1', eventType: 'MANUAL_ADJUSTMENT', points: 5 };
  it.each([
    [
      'the list envelope with the figures beside its counts',
      {
        data: [entry],
        meta: {
          page: 2,
          pageSize: 20,
          pageCount: 3,
          total: 41,
          growthPoints: 1200,
          level: 'GOLD',
          levelProtectedUntil: null,
        },
      },
    ],
    [
      'one object with items, meta and figures',
      {
        data: {
          items: [entry],
          meta: { page: 2, pageCount: 3, total: 41 },
          growthPoints: 1200,
          level: 'GOLD',
        },
      },
    ],
  ])('reads %s', (_, envelope) => {
    expect(normalizeGrowthPage(envelope)).toEqual({
      items: [entry],
      page: 2,
      pageCount: 3,
      total: 41,
      growthPoints: 1200,
      level: 'GOLD',
      levelProtectedUntil: null,
    });
  });

  it.each([
    ['no data yet', undefined, 1, false, { text: '共 0 条 · 第 1 / 1 页', previous: false, next: false }],
    [
      'an empty ledger',
      { total: 0, pageCount: 0 },
      1,
      false,
      { text: '共 0 条 · 第 1 / 1 页', previous: false, next: false },
    ],
    [
      'the first page',
      { total: 41, pageCount: 3 },
      1,
      false,
      { text: '共 41 条 · 第 1 / 3 页', previous: false, next: true },
    ],
    [
      'the last page',
      { total: 41, pageCount: 3 },
      3,
      false,
      { text: '共 41 条 · 第 3 / 3 页', previous: true, next: false },
    ],
    [
      'a page loading',
      { total: 41, pageCount: 3 },
      2,
      true,
      { text: '共 41 条 · 第 2 / 3 页', previous: false, next: false },
    ],
  ])('footer of %s', (_, ledger, page, loading, footer) => {
    expect(ledgerFooter(ledger, page, loading)).toEqual(footer);
  });
});

describe('recalculation action', () => {
  const reason = '赛季规则调整';
  it.each([
    ['no preview yet', undefined, reason, { label: '执行重算', enabled: false }],
    ['no change, whatever the reason', { delta: 0 }, reason, { label: '无需重算', enabled: false }],
    ['a change without a reason', { delta: 30 }, '太短', { label: '执行重算', enabled: false }],
    ['a loss with a reason', { delta: -30 }, reason, { label: '执行重算', enabled: true }],
  ])('%s', (_, preview, text, action) => {
    expect(rebuildAction(preview, text)).toEqual(action);
  });
});
