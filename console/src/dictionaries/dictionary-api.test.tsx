import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '@/api/client';
import { json, startScriptedServer } from '@/api/testing/scripted-server';
import { BusinessSemanticsProvider, useDictionary } from './business-semantics';
import { DictionaryLabel } from './DictionaryLabel';
import {
  dictionaryLabel,
  dictionaryOptions,
  fetchDictionaries,
  fetchDictionaryBatch,
  loadAllDictionaries,
  normalizeDictionaryCodes,
  normalizedBusinessSemanticsCodes,
  businessSemanticsQueryKey,
  type BusinessSemanticsDictionary,
} from './dictionary-api';

function dictionaryFor(code: string): BusinessSemanticsDictionary {
  return { code, items: [{ value: 'V', label: `${code} label`, selectable: true }] };
}

// Answers every requested code, like a server that knows them all.
const answerAll = (codes: string[]) => Promise.resolve({ dictionaries: codes.map(dictionaryFor) });

function notFound(details: unknown): ApiError {
  return new ApiError({ status: 404, code: 'DICTIONARY_NOT_FOUND', message: '字典不存在', details });
}

describe('loadAllDictionaries', () => {
  it('requests 50, 50 and 12 codes at once and joins the answers in batch order', async () => {
    const pending: Array<() => void> = [];
    const loader = vi.fn(
      (codes: string[]) =>
        new Promise<unknown>((resolve) =>
          pending.push(() => resolve({ dictionaries: codes.map(dictionaryFor) })),
        ),
    );
    const loading = loadAllDictionaries(undefined, loader);
    await Promise.resolve();
    expect(loader.mock.calls.map(([codes]) => codes.length)).toEqual([50, 50, 12]);
    expect(loader.mock.calls.flatMap(([codes]) => codes)).toEqual(normalizedBusinessSemanticsCodes);
    // Answers arrive out of order.
    pending[2]!();
    pending[0]!();
    pending[1]!();
    const dictionaries = await loading;
    expect(dictionaries.map((dictionary) => dictionary.code)).toEqual(normalizedBusinessSemanticsCodes);
    expect(new Set(dictionaries.map((dictionary) => dictionary.code)).size).toBe(112);
  });

  it('fails as a whole when one batch fails for another reason than missing codes', async () => {
    const failure = new ApiError({ status: 502, code: 'HTTP_502', message: '上游服务响应异常，请稍后重试' });
    const loader = vi.fn((codes: string[]) =>
      codes.includes('WITHDRAWAL_STATUS') ? Promise.reject(failure) : answerAll(codes),
    );
    await expect(loadAllDictionaries(undefined, loader)).rejects.toBe(failure);
  });
});

describe('fetchDictionaries drop-and-retry', () => {
  const fifty = normalizedBusinessSemanticsCodes.slice(0, 50);

  it.each([
    ['details.codes', { codes: [' order_status', fifty[3], 42] }, ['ORDER_STATUS', fifty[3]!]],
    ['details.code', { code: fifty[0] }, [fifty[0]!]],
  ])('retries without the codes reported in %s', async (_label, details, dropped) => {
    const requested = [...fifty.slice(0, 49), 'ORDER_STATUS'];
    const loader = vi
      .fn()
      .mockRejectedValueOnce(notFound(details))
      .mockImplementation((codes: string[]) => answerAll(codes));
    const result = await fetchDictionaries(requested, undefined, loader);
    expect(loader).toHaveBeenCalledTimes(2);
    const retried = loader.mock.calls[1]![0] as string[];
    expect(retried).toHaveLength(50 - dropped.length);
    for (const code of dropped) expect(retried).not.toContain(code);
    expect(result.map((dictionary) => dictionary.code)).toEqual(retried);
  });

  it.each([
    ['names none of the requested codes', notFound({ codes: ['NOT_REQUESTED'] })],
    ['carries no list', notFound({ reason: 'gone' })],
    [
      'has another code',
      new ApiError({ status: 404, code: 'HTTP_404', message: 'x', details: { codes: [fifty[0]] } }),
    ],
    ['is not an API error', new Error('boom')],
  ])('passes the failure on when it %s', async (_label, failure) => {
    const loader = vi.fn().mockRejectedValue(failure);
    await expect(fetchDictionaries(fifty, undefined, loader)).rejects.toBe(failure);
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it('ends with no dictionaries, without another request, when every code is missing', async () => {
    const loader = vi.fn().mockRejectedValue(notFound({ codes: ['A', 'B'] }));
    await expect(fetchDictionaries(['b', 'a'], undefined, loader)).resolves.toEqual([]);
    expect(loader).toHaveBeenCalledTimes(1);
    await expect(fetchDictionaries(['', '  '], undefined, loader)).resolves.toEqual([]);
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it.each([
    [{ dictionaries: 'none' }],
    [{ dictionaries: [{ code: 'ORDER_STATUS', items: [{ value: 'PAID', label: '已支付' }] }] }],
    [{ dictionaries: [{ code: 'ORDER_STATUS', items: [{ value: 1, label: 'x', selectable: true }] }] }],
  ])('refuses the malformed reply %j', async (data) => {
    await expect(
      fetchDictionaries(['ORDER_STATUS'], undefined, () => Promise.resolve(data)),
    ).rejects.toMatchObject({
      code: 'ADMIN_RESPONSE_INVALID',
    });
  });
});

describe('dictionary helpers', () => {
  const status: BusinessSemanticsDictionary = {
    code: 'ORDER_STATUS',
    items: [
      { value: 'PAID', label: '已支付', description: '买家已付款', selectable: true },
      { value: 'LEGACY', label: '旧状态', selectable: false },
      { value: 'BLANK', label: '', selectable: true },
    ],
  };

  it('normalises codes: trimmed, upper case, no blanks or duplicates, in code-unit order', () => {
    expect(normalizeDictionaryCodes([' order_status', 'ORDER_STATUS', '', 'b', 'A_Z', 'a'])).toEqual([
      'A',
      'A_Z',
      'B',
      'ORDER_STATUS',
    ]);
  });

  it.each([
    [status, 'PAID', '已支付'],
    [status, 'UNKNOWN', 'UNKNOWN'],
    [status, 'BLANK', 'BLANK'],
    [undefined, 'PAID', 'PAID'],
    [status, '', ''],
    [status, null, ''],
  ])('labels %#', (dictionary, value, expected) => {
    expect(dictionaryLabel(dictionary, value)).toBe(expected);
  });

  it('offers selectable items by default and marks unselectable given values as disabled', () => {
    expect(dictionaryOptions(status)).toEqual([
      { value: 'PAID', label: '已支付', description: '买家已付款', disabled: false },
      { value: 'BLANK', label: 'BLANK', disabled: false },
    ]);
    expect(dictionaryOptions(status, ['LEGACY', 'NEW'])).toEqual([
      { value: 'LEGACY', label: '旧状态', disabled: true },
      { value: 'NEW', label: 'NEW', disabled: false },
    ]);
  });
});

describe('fetchDictionaryBatch', () => {
  let stop: (() => void) | undefined;
  afterEach(() => stop?.());

  it('asks for the codes joined by commas', async () => {
    const scripted = startScriptedServer();
    stop = scripted.stop;
    scripted.server.handle(() => json({ data: { dictionaries: [dictionaryFor('ORDER_STATUS')] } }));
    await expect(fetchDictionaryBatch(['ORDER_STATUS', 'PAYMENT_CHANNEL'])).resolves.toEqual({
      dictionaries: [dictionaryFor('ORDER_STATUS')],
    });
    const [request] = scripted.server.requests;
    expect(request?.url.pathname).toBe('/admin/business-semantics/v1/dictionaries');
    expect(request?.url.searchParams.get('codes')).toBe('ORDER_STATUS,PAYMENT_CHANNEL');
  });
});

describe('BusinessSemanticsProvider', () => {
  it('labels values from the dictionaries in the cache', () => {
    const client = new QueryClient();
    client.setQueryData(businessSemanticsQueryKey, [
      { code: 'ORDER_STATUS', items: [{ value: 'PAID', label: '已支付', selectable: true }] },
    ]);
    render(
      <QueryClientProvider client={client}>
        <BusinessSemanticsProvider>
          <span data-testid="known">
            <DictionaryLabel code=" order_status" value="PAID" />
          </span>
          <span data-testid="unknown">
            <DictionaryLabel code="PAYMENT_CHANNEL" value="ALIPAY" />
          </span>
        </BusinessSemanticsProvider>
      </QueryClientProvider>,
    );
    expect(screen.getByTestId('known')).toHaveTextContent('已支付');
    expect(screen.getByTestId('unknown')).toHaveTextContent('ALIPAY');
  });

  it('refuses useDictionary outside the provider', () => {
    function Orphan() {
      useDictionary('ORDER_STATUS');
      return null;
    }
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => render(<Orphan />)).toThrow('useDictionary 必须在 BusinessSemanticsProvider 内使用');
    vi.restoreAllMocks();
  });
});
