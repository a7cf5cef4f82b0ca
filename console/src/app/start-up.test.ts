import { afterEach, describe, expect, it, vi } from 'vitest';
import { reportError } from '@/messages/report-error';
import { installGlobalErrorLogging } from './global-error-logging';
import { detectPlatform } from './platform';

afterEach(() => {
  vi.restoreAllMocks();
});

describe('detectPlatform', () => {
  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Edg/120.0', 'windows'],
    ['SOMETHING ON WINDOWS IN CAPITALS', 'windows'],
    ['Agent naming Windows and Mac OS X together', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)', 'linux'],
    ['curl/8.0', 'unknown'],
  ])('%s → %s', (agent, platform) => {
    expect(detectPlatform(agent)).toBe(platform);
  });
});

describe('reportError and global error logging', () => {
  it('writes one error-level entry with the tag, the error and the context', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const failure = new Error('boom');
    reportError('realtime-telemetry', failure);
    reportError('page-render', failure, { pagePath: '/orders' });
    expect(log.mock.calls).toEqual([
      ['[QUVO Admin][realtime-telemetry]', failure, {}],
      ['[QUVO Admin][page-render]', failure, { pagePath: '/orders' }],
    ]);
  });

  it('logs uncaught errors and unhandled rejections once, however often it is installed', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    installGlobalErrorLogging();
    installGlobalErrorLogging();
    const failure = new Error('uncaught');
    window.dispatchEvent(
      new ErrorEvent('error', { error: failure, message: 'uncaught', filename: 'a.js', lineno: 3, colno: 9 }),
    );
    window.dispatchEvent(new ErrorEvent('error', { message: 'Script error.' }));
    const rejection = Object.assign(new Event('unhandledrejection'), { reason: 'nope' });
    window.dispatchEvent(rejection);
    expect(log.mock.calls).toEqual([
      ['[QUVO Admin][window]', failure, { column: 9, filename: 'a.js', line: 3 }],
      ['[QUVO Admin][window]', 'Script error.', { column: 0, filename: '', line: 0 }],
      ['[QUVO Admin][unhandled-rejection]', 'nope', {}],
    ]);
  });
});

describe("the sign-in window's code", () => {
  // Building an Intl formatter costs the engine milliseconds of ICU set-up on the page's thread,
  // before the form can show; the sign-in page's modules build theirs when first used.
  it('builds no Intl formatter while it loads', async () => {
    const formatters = new Set([
      'Collator',
      'DateTimeFormat',
      'ListFormat',
      'NumberFormat',
      'PluralRules',
      'RelativeTimeFormat',
    ]);
    const built: string[] = [];
    const counting = new Proxy(Intl, {
      get(target, key) {
        const value: unknown = Reflect.get(target, key);
        if (typeof value !== 'function' || !formatters.has(String(key))) return value;
        return new Proxy(value, {
          construct(constructor, args) {
            built.push(String(key));
            return Reflect.construct(constructor, args) as object;
          },
          apply(fn, self, args) {
            built.push(String(key));
            return Reflect.apply(fn, self, args) as unknown;
          },
        });
      },
    });
    vi.resetModules();
    vi.stubGlobal('Intl', counting);
    try {
      await import('./sign-in-requests');
      await import('./sign-in-entry');
      expect(built).toEqual([]);
      // Still built, and once, when a page needs it.
      const { formatInvitationExpiry } = await import('@/pages/login/login-route');
      expect(formatInvitationExpiry('2026-12-18T04:05:00Z')).toBe(
        formatInvitationExpiry('2026-12-18T04:05:00Z'),
      );
      expect(built).toEqual(['DateTimeFormat']);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
