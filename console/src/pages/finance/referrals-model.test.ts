import { describe, expect, it } from 'vitest';
import type { PagedResult } from '@/lib/list-page';
import { readEveryPage, type ReferralProgram } from './referrals-api';
import {
  canSaveProgram,
  checkProgram,
  commissionExportQuery,
  correctionProblem,
  initialProgramForm,
  relationCorrectable,
  toLocalDateTimeText,
  type ProgramForm,
} from './referrals-model';

const streamer: ProgramForm = {
  subjectType: 'STREAMER',
  providerId: null,
  subjectName: ' 主播·星河 ',
  rateText: '5',
  enabled: true,
  from: '',
  to: '',
};

// A programme whose whole window was set; its times as the picker shows them in local time.
const stored: ReferralProgram = {
  documentId: 'p1',
  code: '4821',
  subjectType: 'STREAMER',
  subjectName: '主播·星河',
  rateBps: 500,
  status: 'ENABLED',
  effectiveFrom: new Date(2026, 0, 1, 8, 30).toISOString(),
  effectiveTo: new Date(2026, 5, 1, 0, 0).toISOString(),
};
const storedForm = initialProgramForm(stored, true);

describe('the programme form', () => {
  it.each([
    ['0', 0],
    ['0.01', 1],
    ['5', 500],
    ['12.5', 1250],
    ['100', 10000],
    ['100.01', undefined],
    ['0.001', undefined],
    ['-1', undefined],
    ['', undefined],
  ])('reads the rate %s %% as %s basis points, 0 included', (rateText, bps) => {
    const checked = checkProgram({ ...streamer, rateText }, null, true);
    if (bps === undefined)
      expect(checked).toEqual({ error: '首单提成比例需在 0%-100% 之间，最多保留两位小数' });
    else expect(checked).toMatchObject({ create: { rateBps: bps } });
  });

  it.each([
    ['the start moved', { from: '2026-02-01T08:30' }, null],
    ['the end moved', { to: '2026-07-01T00:00' }, null],
    ['the start cleared', { from: '' }, '后端暂不支持清空已设置的生效时间，请改为新的时间'],
    ['the end cleared', { to: '' }, '后端暂不支持清空已设置的失效时间，请改为新的时间'],
    ['equal ends', { from: '2026-06-01T00:00' }, '失效时间必须晚于生效时间'],
    ['the start after the end', { from: '2026-06-02T00:00' }, '失效时间必须晚于生效时间'],
  ])('an edited window: %s', (_, patch, error) => {
    const form = { ...storedForm, ...patch };
    const checked = checkProgram(form, stored, true);
    if (error) {
      expect(checked).toEqual({ error });
      expect(canSaveProgram(form, stored, true)).toBe(false);
    } else {
      expect(checked).toMatchObject({ update: { subjectName: '主播·星河', rateBps: 500 } });
    }
  });

  it('opens a stored window in local time and sends it back unchanged', () => {
    expect(storedForm).toMatchObject({ from: '2026-01-01T08:30', to: '2026-06-01T00:00', rateText: '5' });
    expect(checkProgram(storedForm, stored, true)).toEqual({
      update: {
        subjectName: '主播·星河',
        rateBps: 500,
        effectiveFrom: stored.effectiveFrom,
        effectiveTo: stored.effectiveTo,
      },
    });
    expect(toLocalDateTimeText('not a time')).toBe('');
    expect(toLocalDateTimeText(null)).toBe('');
  });

  it('without service-provider.read a new subject is a streamer and cannot become a provider', () => {
    expect(initialProgramForm(null, false).subjectType).toBe('STREAMER');
    expect(initialProgramForm(null, true).subjectType).toBe('SERVICE_PROVIDER');
    const provider = { ...streamer, subjectType: 'SERVICE_PROVIDER', providerId: 'sp-1' };
    expect(checkProgram(provider, null, false)).toEqual({
      error: '当前账号无权读取打手候选，不能安全创建平台打手推荐主体',
    });
    expect(checkProgram({ ...provider, providerId: null }, null, true)).toEqual({
      error: '打手推荐主体必须选择绑定打手',
    });
    // An existing provider subject stays editable without the right: its provider is fixed.
    const existing: ReferralProgram = {
      ...stored,
      subjectType: 'SERVICE_PROVIDER',
      serviceProvider: { documentId: 'sp-1', displayName: '阿杰', serviceProviderNo: 'D200001' },
    };
    expect(checkProgram(initialProgramForm(existing, false), existing, false)).toHaveProperty('update');
  });

  it('creates with the type, the provider only for providers, and the status of the switch', () => {
    expect(checkProgram({ ...streamer, providerId: 'leftover', enabled: false }, null, true)).toEqual({
      create: {
        subjectType: 'STREAMER',
        serviceProviderId: null,
        subjectName: '主播·星河',
        rateBps: 500,
        effectiveFrom: null,
        effectiveTo: null,
        status: 'DISABLED',
      },
    });
    expect(checkProgram({ ...streamer, subjectName: '   ' }, null, true)).toEqual({
      error: '请填写推荐主体名称',
    });
    expect(checkProgram({ ...streamer, subjectName: '名'.repeat(121) }, null, true)).toHaveProperty('error');
  });
});

describe('a relation correction', () => {
  const active = { documentId: 'r', codeSnapshot: '1', rateBpsSnapshot: 1, status: 'ACTIVE' };
  it.each([
    [null, 'AWAITING_FIRST_ORDER', '老板提供新推荐人', '请选择新的已启用推荐主体'],
    ['p2', 'COMMISSION_CREATED', '老板提供新推荐人', '已生成佣金的推荐关系不可纠错'],
    ['p2', 'AWAITING_FIRST_ORDER', '  四个字吧  ', '纠错原因至少填写 5 个字'],
    ['p2', 'AWAITING_FIRST_ORDER', '老板提供新推荐人', null],
  ])('to %s from %s with "%s"', (programId, firstOrderState, reason, problem) => {
    expect(correctionProblem({ firstOrderState }, programId, reason)).toBe(problem);
  });

  it.each([
    ['ACTIVE', 'AWAITING_FIRST_ORDER', true, true],
    ['ACTIVE', 'COMMISSION_CREATED', true, false],
    ['CORRECTED', 'AWAITING_FIRST_ORDER', true, false],
    ['VOIDED', null, true, false],
    ['ACTIVE', 'AWAITING_FIRST_ORDER', false, false],
  ])(
    'a %s relation in %s, with the right %s, can be corrected: %s',
    (status, firstOrderState, right, expected) => {
      expect(relationCorrectable({ ...active, status, firstOrderState }, right)).toBe(expected);
    },
  );
});

describe('reading every page', () => {
  it('reads the pages one after another until the last', async () => {
    const asked: number[] = [];
    let running = 0;
    const items = await readEveryPage(async (page): Promise<PagedResult<number>> => {
      running += 1;
      expect(running).toBe(1);
      asked.push(page);
      await Promise.resolve();
      running -= 1;
      return {
        items: [page * 10, page * 10 + 1],
        page,
        pageSize: 100,
        pageCount: 3,
        total: 6,
        requestId: '',
      };
    });
    expect(asked).toEqual([1, 2, 3]);
    expect(items).toEqual([10, 11, 20, 21, 30, 31]);
  });
});

describe('the commission export', () => {
  it('sends the applied filters, the owner number among them', () => {
    expect(
      commissionExportQuery({ programId: 'p1', ownerNo: 'V100001', status: 'FROZEN', from: 'a', to: 'b' }),
    ).toEqual({ programId: 'p1', ownerNo: 'V100001', status: 'FROZEN', from: 'a', to: 'b' });
    expect(commissionExportQuery({ ownerNo: 'V100001' })).toEqual({ ownerNo: 'V100001' });
  });
});
