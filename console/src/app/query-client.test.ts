import { afterEach, describe, expect, it, vi } from 'vitest';
import { messageBus } from '@/messages/message-bus';
import { ApiError } from '@/api/client';
import { createAdminQueryClient } from './query-client';

function apiError(status: number, code: string, message: string): ApiError {
  return new ApiError({ status, code, message });
}

afterEach(() => {
  vi.restoreAllMocks();
});

describe('query defaults', () => {
  it.each([
    ['a 404', apiError(404, 'HTTP_404', '请求的资源不存在'), 1],
    ['a 422', apiError(422, 'VALIDATION', '提交内容不符合要求，请检查后重试'), 1],
    ['an abort', apiError(0, 'REQUEST_ABORTED', '请求已取消'), 1],
    ['a 500', apiError(500, 'HTTP_500', '服务暂时不可用，请稍后重试'), 2],
    ['a network error', apiError(0, 'NETWORK_ERROR', '无法连接 Admin 后台服务，请检查服务状态'), 2],
    ['a plain failure', new Error('boom'), 2],
  ])('runs a query failing with %s %i time(s)', async (_label, error, calls) => {
    vi.spyOn(messageBus, 'error').mockReturnValue(0);
    const client = createAdminQueryClient();
    const queryFn = vi.fn().mockRejectedValue(error);
    await expect(client.fetchQuery({ queryKey: ['q'], queryFn, retryDelay: 0 })).rejects.toBe(error);
    expect(queryFn).toHaveBeenCalledTimes(calls);
  });

  it('never retries a mutation and keeps data fresh without focus refetches', async () => {
    vi.spyOn(messageBus, 'error').mockReturnValue(0);
    const client = createAdminQueryClient();
    const mutationFn = vi.fn().mockRejectedValue(apiError(500, 'HTTP_500', 'x'));
    const mutation = client.getMutationCache().build(client, { mutationFn });
    await expect(mutation.execute(undefined)).rejects.toThrow('x');
    expect(mutationFn).toHaveBeenCalledTimes(1);
    const defaults = client.getDefaultOptions().queries;
    expect(defaults?.staleTime).toBe(30_000);
    expect(defaults?.refetchOnWindowFocus).toBe(false);
  });
});

describe('global error toast', () => {
  it.each([
    [
      'shows the message of an API error',
      apiError(409, 'CONFLICT', '数据状态已发生变化'),
      undefined,
      '数据状态已发生变化',
    ],
    ['falls back for a non-error failure', 'nope', undefined, '请求失败，请稍后重试'],
    ['stays silent for a 401', apiError(401, 'HTTP_401', '登录状态已失效，请重新登录'), undefined, null],
    ['stays silent for an abort', apiError(0, 'REQUEST_ABORTED', '请求已取消'), undefined, null],
    ['stays silent when suppressed', apiError(500, 'HTTP_500', 'x'), { suppressGlobalError: true }, null],
  ])('%s', async (_label, error, meta, expected) => {
    const toast = vi.spyOn(messageBus, 'error').mockReturnValue(0);
    const client = createAdminQueryClient();
    await client
      .fetchQuery({ queryKey: ['q'], queryFn: () => Promise.reject(error), retry: false, meta })
      .catch(() => undefined);
    const mutation = client.getMutationCache().build(client, {
      mutationFn: () => Promise.reject(error),
      meta,
    });
    await mutation.execute(undefined).catch(() => undefined);
    if (expected === null) expect(toast).not.toHaveBeenCalled();
    else expect(toast.mock.calls).toEqual([[expected], [expected]]);
  });
});
