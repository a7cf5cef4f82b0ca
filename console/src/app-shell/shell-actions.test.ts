import { describe, expect, it, vi } from 'vitest';
import { applyCloseChoice, runSignOut, type SignOutSteps } from './shell-actions';

function notices() {
  return { error: vi.fn(), warning: vi.fn() };
}

describe('close choice', () => {
  it.each([
    ['minimize' as const, 'minimize', '无法最小化主窗口'],
    ['exit' as const, 'exit', '无法退出应用'],
  ])('%s stores the choice, runs its step and reports its failure', async (behavior, stepName, failure) => {
    const calls: string[] = [];
    const steps = {
      save: vi.fn((value: string) => calls.push(`save:${value}`)),
      minimize: vi.fn(async () => void calls.push('minimize')),
      exit: vi.fn(async () => void calls.push('exit')),
    };
    const shown = notices();
    await applyCloseChoice(behavior, shown, steps);
    expect(calls).toEqual([`save:${behavior}`, stepName]);
    expect(shown.error).not.toHaveBeenCalled();

    const failing = {
      ...steps,
      minimize: vi.fn(() => Promise.reject(new Error('x'))),
      exit: vi.fn(() => Promise.reject(new Error('x'))),
    };
    await applyCloseChoice(behavior, shown, failing);
    expect(shown.error).toHaveBeenCalledWith(failure);
  });
});

describe('sign-out', () => {
  function steps(overrides: Partial<SignOutSteps> = {}) {
    const order: string[] = [];
    const base: SignOutSteps = {
      signOut: async () => void order.push('signOut'),
      resetPermissions: () => void order.push('resetPermissions'),
      clearRequestCache: () => void order.push('clearRequestCache'),
      returnToLogin: async () => void order.push('returnToLogin'),
    };
    return { order, steps: { ...base, ...overrides } };
  }

  it('signs out, resets local state and returns to the sign-in window in that order', async () => {
    const { order, steps: flow } = steps();
    const shown = notices();
    await runSignOut(flow, shown);
    expect(order).toEqual(['signOut', 'resetPermissions', 'clearRequestCache', 'returnToLogin']);
    expect(shown.warning).not.toHaveBeenCalled();
    expect(shown.error).not.toHaveBeenCalled();
  });

  it('goes on after a failed server sign-out with a warning, and reports a failed window switch', async () => {
    const { order, steps: flow } = steps({
      signOut: () => Promise.reject(new Error('offline')),
      returnToLogin: () => Promise.reject(new Error('登录窗口尚未创建')),
    });
    const shown = notices();
    await runSignOut(flow, shown);
    expect(order).toEqual(['resetPermissions', 'clearRequestCache']);
    expect(shown.warning).toHaveBeenCalledWith('服务端会话退出失败，本地登录状态已清除');
    expect(shown.error).toHaveBeenCalledWith('无法返回登录窗口，请重新启动应用');
  });
});
