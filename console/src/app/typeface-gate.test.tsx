import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { markStartup } from './startup-trace';
import { TYPEFACE_WAIT_LIMIT_MS, TypefaceGate, type LaterFaces } from './typeface-gate';

type Load = { font: string; text: string; settle: (ok: boolean) => void };

// A font set whose loads settle when the test says so.
function scriptedFonts() {
  const loads: Load[] = [];
  const fonts = {
    load: (font: string, text: string) =>
      new Promise<FontFace[]>((resolve, reject) =>
        loads.push({ font, text, settle: (ok) => (ok ? resolve([]) : reject(new Error('lost slice'))) }),
      ),
  } as unknown as FontFaceSet;
  return { fonts, loads };
}

function Page() {
  return (
    <form aria-label="登录">
      <h1 style={{ fontWeight: 600 }}>欢迎回来</h1>
      <p>登录后继续使用</p>
      <input aria-label="账号" placeholder="请输入账号" />
    </form>
  );
}

const gateOf = () => screen.getByRole('form', { hidden: true }).parentElement as HTMLElement;

afterEach(() => {
  vi.useRealTimers();
  delete window.webkit;
});

describe('TypefaceGate', () => {
  it('keeps the page out of layout until the slices of its text, by weight, have arrived', async () => {
    const { fonts, loads } = scriptedFonts();
    render(
      <TypefaceGate fonts={fonts}>
        <Page />
      </TypefaceGate>,
    );
    expect(gateOf().style.display).toBe('none');
    expect(loads.map(({ font, text }) => [font, text])).toEqual([
      ["400 16px 'QUVO PingFang SC'", '登录后继续使用请输入账号'],
      ["600 16px 'QUVO PingFang SC'", '欢迎回来'],
    ]);
    await act(async () => loads[0]!.settle(true));
    expect(gateOf().style.display).toBe('none');
    await act(async () => loads[1]!.settle(true));
    expect(gateOf().style.display).toBe('contents');
  });

  it.each([
    ['a slice fails to load', (loads: Load[]) => loads[0]!.settle(false)],
    ['the slices never come', () => vi.advanceTimersByTime(TYPEFACE_WAIT_LIMIT_MS)],
  ])('shows the page anyway when %s', async (_, happen) => {
    vi.useFakeTimers();
    const { fonts, loads } = scriptedFonts();
    render(
      <TypefaceGate fonts={fonts}>
        <Page />
      </TypefaceGate>,
    );
    await act(async () => happen(loads));
    expect(gateOf().style.display).toBe('contents');
  });

  it('waits for the other faces before it loads text that the opening ones do not cover', async () => {
    const { fonts, loads } = scriptedFonts();
    let facesInPlace = () => {};
    const load = vi.fn(() => new Promise<void>((resolve) => (facesInPlace = resolve)));
    render(
      <TypefaceGate fonts={fonts} laterFaces={{ cover: () => false, load }}>
        <Page />
      </TypefaceGate>,
    );
    expect(load).toHaveBeenCalledTimes(1);
    expect(loads).toEqual([]);
    await act(async () => facesInPlace());
    expect(loads.map(({ text }) => text)).toEqual(['登录后继续使用请输入账号', '欢迎回来']);
    await act(async () => loads.forEach((slice) => slice.settle(true)));
    expect(gateOf().style.display).toBe('contents');
  });

  it('puts the other faces in place only once the page is shown', async () => {
    const { fonts, loads } = scriptedFonts();
    const covered: string[] = [];
    const laterFaces: LaterFaces = {
      cover: (text) => (covered.push(text['400'] + text['600']), true),
      load: vi.fn(async () => undefined),
    };
    render(
      <TypefaceGate fonts={fonts} laterFaces={laterFaces}>
        <Page />
      </TypefaceGate>,
    );
    expect(covered).toEqual(['登录后继续使用请输入账号欢迎回来']);
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(laterFaces.load).not.toHaveBeenCalled();
    await act(async () => loads.forEach((slice) => slice.settle(true)));
    await vi.waitFor(() => expect(laterFaces.load).toHaveBeenCalledTimes(1));
  });

  it('shows the page at once where the engine has no font set', () => {
    render(
      <TypefaceGate fonts={undefined}>
        <Page />
      </TypefaceGate>,
    );
    expect(gateOf().style.display).toBe('contents');
  });

  it('holds the start-up marks until the page is shown', async () => {
    const posted: string[] = [];
    window.webkit = { messageHandlers: { quvoTrace: { postMessage: (mark: string) => posted.push(mark) } } };
    const { fonts, loads } = scriptedFonts();
    render(
      <TypefaceGate fonts={fonts}>
        <Page />
      </TypefaceGate>,
    );
    markStartup('typeface-gate-test');
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(posted).toEqual([]);
    await act(async () => loads.forEach((load) => load.settle(true)));
    await vi.waitFor(() => expect(posted).toEqual(['typeface-gate-test']));
  });
});
