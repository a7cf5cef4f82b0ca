import { StrictMode } from 'react';
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ApiError } from '@/api/client';
import type { AdminSession } from '@/session/session-store';
import type { LoginServices } from './login-services';
import { LoginWindowView } from './LoginWindowView';
import {
  readRememberedAccountNames,
  storeRememberedAccountNames,
  type RememberedAccount,
} from './remembered-accounts';
import { deferred } from '@/lib/testing/deferred';
import { shownText } from '@/app/typeface-gate';
import { signInOpeningText } from './sign-in-opening-text';

const origin = 'https://admin.test';
const session: AdminSession = { token: 't-1', user: { id: 7, email: 'ops@quvo.local' } };
const noCookie = () =>
  new ApiError({ status: 401, code: 'UNAUTHORIZED', message: '登录状态已失效，请重新登录' });

function setup(overrides: Partial<LoginServices> = {}, hash = '#/login', { strict = false } = {}) {
  let returnHandler: (message: string | undefined) => void = () => undefined;
  let closeAction: () => void = () => undefined;
  let current: AdminSession | null = null;
  const messages = { success: vi.fn(), error: vi.fn(), warning: vi.fn(), info: vi.fn() };
  const services: LoginServices = {
    apiBaseUrl: () => origin,
    loginWithPassword: vi.fn(async () => (current = session)),
    fetchRegistrationInfo: vi.fn(async () => ({
      email: 'new@quvo.local',
      firstname: '新',
      lastname: null,
      invitationExpiresAt: '2026-03-04T01:05:00Z',
    })),
    registerByInvitation: vi.fn(async () => (current = session)),
    createFirstAdmin: vi.fn(async () => (current = session)),
    requestPasswordReset: vi.fn(async () => undefined),
    resetPasswordWithToken: vi.fn(async () => null),
    resumeSession: vi.fn(async () => Promise.reject(noCookie())),
    handOffSession: vi.fn(async () => undefined),
    signOutAdmin: vi.fn(async () => {
      current = null;
    }),
    getSession: vi.fn(() => current),
    clearSession: vi.fn(() => {
      current = null;
    }),
    resetPermissions: vi.fn(),
    clearQueryCache: vi.fn(),
    listRememberedAccounts: vi.fn(async () => []),
    readRememberedLogin: vi.fn(async () => null),
    saveRememberedLogin: vi.fn(async () => undefined),
    clearRememberedLogin: vi.fn(async () => undefined),
    onReturnToLogin: (handler) => {
      returnHandler = handler;
      return () => undefined;
    },
    interceptWindowClose: (action) => {
      closeAction = action;
      return () => undefined;
    },
    exitApplication: vi.fn(async () => undefined),
    minimizeWindow: vi.fn(async () => undefined),
    startDragging: vi.fn(async () => undefined),
    getVersion: vi.fn(async () => '0.2.4'),
    messages,
    ...overrides,
  };
  const user = userEvent.setup({ delay: null });
  const page = <LoginWindowView services={services} hash={hash} />;
  const view = render(strict ? <StrictMode>{page}</StrictMode> : page);
  return {
    services,
    messages,
    user,
    view,
    returnToLogin: (message?: string) => act(() => returnHandler(message)),
    requestClose: () => act(() => closeAction()),
    setSession: (value: AdminSession | null) => (current = value),
  };
}

const field = (name: string) => screen.getByRole('textbox', { name }) as HTMLInputElement;
const secret = (name: string) => screen.getByLabelText(name, { selector: 'input' }) as HTMLInputElement;
const rememberBox = () => screen.getByRole('checkbox', { name: '记住密码' });

async function settled() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

// Long form walks type many keys; a loaded machine must not fail them.
vi.setConfig({ testTimeout: 20_000 });

beforeEach(() => localStorage.clear());

describe('entry', () => {
  test.each([
    ['#/login?resetPasswordToken=r-1', '重置密码', '密码重置令牌', 'r-1'],
    ['#/login?registrationToken=inv-1', '邀请注册', '邀请令牌', 'inv-1'],
  ])('%s opens its form with the token filled in', async (hash, heading, tokenField, token) => {
    setup({}, hash);
    expect(screen.getByRole('heading', { name: heading })).toBeInTheDocument();
    expect(secret(tokenField).value).toBe(token);
    await settled();
  });

  test('without a refresh cookie the form is usable and nothing is reported', async () => {
    const { messages, services } = setup();
    await settled();
    expect(services.resumeSession).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('status')).toBeNull();
    expect(messages.warning).not.toHaveBeenCalled();
    expect(document.documentElement.dataset.windowSurface).toBe('login');
    expect(document.documentElement.dataset.windowMaximized).toBe('false');
    expect(screen.getByText('v0.2.4')).toBeInTheDocument();
  });

  test('shows no character at its opening that the early typeface load leaves out', async () => {
    const shown = new Set<string>();
    const take = () => {
      const text = shownText(document.body);
      for (const character of text['400'] + text['600']) if (character.trim()) shown.add(character);
    };
    setup();
    take(); // the first commit, where the gate measures, the session still being checked
    await settled();
    take(); // the form as it waits for the operator
    const early = new Set(signInOpeningText['400'] + signInOpeningText['600']);
    expect([...shown].filter((character) => !early.has(character)).join('')).toBe('');
  });

  test('under StrictMode the doubled mount leaves one live resume and one filled-in account', async () => {
    const signals: AbortSignal[] = [];
    const handOff = deferred<void>();
    const { services, messages } = setup(
      {
        resumeSession: vi.fn(async (signal: AbortSignal) => {
          signals.push(signal);
          return session;
        }),
        handOffSession: vi.fn(() => handOff.promise),
        listRememberedAccounts: vi.fn(async () => [{ account: 'ops', expired: false }]),
        readRememberedLogin: vi.fn(async () => ({ account: 'ops', password: 'Saved-1' })),
      },
      '#/login',
      { strict: true },
    );
    await waitFor(() => expect(secret('登录密码').value).toBe('Saved-1'));
    expect(signals.map((signal) => signal.aborted)).toEqual([true, false]);
    expect(services.handOffSession).toHaveBeenCalledTimes(1);
    expect(await screen.findByText('系统资源加载中…')).toBeInTheDocument();
    expect(messages.warning).not.toHaveBeenCalled();
    await act(async () => handOff.resolve());
  });

  test('a resumed session is handed over under the loading overlay', async () => {
    const handOff = deferred<void>();
    const { services } = setup({
      resumeSession: vi.fn(async () => session),
      handOffSession: vi.fn(() => handOff.promise),
    });
    expect(await screen.findByText('系统资源加载中…')).toBeInTheDocument();
    expect(services.handOffSession).toHaveBeenCalledWith(session, expect.any(AbortSignal));
    expect(screen.getByRole('main', { hidden: true })).toHaveAttribute('aria-hidden', 'true');
    handOff.resolve();
    await settled();
  });

  test('a failed session check offers retry and another account', async () => {
    const resume = vi.fn(async (): Promise<AdminSession> => Promise.reject(new Error('网络连接失败')));
    const { user, services } = setup({ resumeSession: resume });
    expect(await screen.findByText('登录状态校验失败')).toBeInTheDocument();
    expect(screen.getByText('网络连接失败')).toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: '重新加载' }));
    await waitFor(() => expect(resume).toHaveBeenCalledTimes(2));

    await user.click(await screen.findByRole('button', { name: '使用其他账号' }));
    await waitFor(() => expect(screen.queryByText('登录状态校验失败')).toBeNull());
    expect(services.signOutAdmin).not.toHaveBeenCalled(); // no session existed
    expect(services.clearSession).toHaveBeenCalled();
    expect(services.resetPermissions).toHaveBeenCalled();
    expect(services.listRememberedAccounts).toHaveBeenCalledTimes(2);
  });

  test('a hand-over that fails with the session intact can be retried; one without a session warns', async () => {
    const handOff = vi
      .fn<LoginServices['handOffSession']>()
      .mockRejectedValueOnce(new Error('主窗口会话通道尚未就绪'))
      .mockResolvedValueOnce(undefined);
    const ctx = setup({ handOffSession: handOff });
    await settled();
    await ctx.user.type(field('账号'), 'ops');
    await ctx.user.type(secret('登录密码'), 'pw');
    await ctx.user.click(screen.getByRole('button', { name: '登录' }));
    expect(await screen.findByText('系统资源加载失败')).toBeInTheDocument();
    expect(screen.getByText('主窗口会话通道尚未就绪')).toBeInTheDocument();
    await ctx.user.click(screen.getByRole('button', { name: '重新加载' }));
    await waitFor(() => expect(handOff).toHaveBeenCalledTimes(2));
    expect(handOff).toHaveBeenLastCalledWith(session, expect.any(AbortSignal));
  });

  test('another account from the overlay ends the server session and leaves only the remembered accounts', async () => {
    const ctx = setup({
      resumeSession: vi.fn(async () => {
        // The resume starts while the page mounts, inside setup(): ctx exists one tick later.
        await Promise.resolve();
        ctx.setSession(session);
        return session;
      }),
      handOffSession: vi.fn(async () => Promise.reject(new Error('主窗口会话通道尚未就绪'))),
      listRememberedAccounts: vi.fn(async () => [{ account: 'ops', expired: true }]),
    });
    await ctx.user.click(await screen.findByRole('button', { name: '使用其他账号' }));
    await waitFor(() => expect(screen.queryByText('系统资源加载失败')).toBeNull());
    expect(ctx.services.signOutAdmin).toHaveBeenCalledTimes(1);
    expect(ctx.services.resetPermissions).toHaveBeenCalled();
    expect(ctx.services.clearQueryCache).toHaveBeenCalled();
    await waitFor(() => expect(ctx.services.listRememberedAccounts).toHaveBeenCalledTimes(2));
    expect(field('账号').value).toBe('ops');
    expect(secret('登录密码').value).toBe('');
    expect(screen.getByRole('button', { name: '登录' })).toBeEnabled();
  });

  test('a hand-over rejected as unauthenticated drops the session and warns', async () => {
    const ctx = setup({
      resumeSession: vi.fn(async () => session),
      handOffSession: vi.fn(async () =>
        Promise.reject(new ApiError({ status: 401, code: 'ADMIN_SESSION_UNAVAILABLE', message: 'x' })),
      ),
    });
    await waitFor(() => expect(ctx.messages.warning).toHaveBeenCalledWith('登录状态已失效，请重新登录'));
    expect(ctx.services.clearQueryCache).toHaveBeenCalled();
    expect(screen.queryByText('系统资源加载失败')).toBeNull();
    expect(screen.getByRole('button', { name: '登录' })).toBeEnabled();
  });
});

describe('remembered accounts', () => {
  test('the first fresh account is filled in with its password and remember on', async () => {
    storeRememberedAccountNames(origin, ['old', 'ops']);
    storeRememberedAccountNames('https://elsewhere', ['x']);
    const { services } = setup({
      listRememberedAccounts: vi.fn(async () => [
        { account: 'old', expired: true },
        { account: 'ops', expired: false },
      ]),
      readRememberedLogin: vi.fn(async () => ({ account: 'ops', password: 'saved pw' })),
    });
    await waitFor(() => expect(secret('登录密码').value).toBe('saved pw'));
    expect(services.listRememberedAccounts).toHaveBeenCalledWith(origin, ['old', 'ops']);
    expect(services.readRememberedLogin).toHaveBeenCalledWith(origin, 'ops');
    expect(field('账号').value).toBe('ops');
    expect(rememberBox()).toBeChecked();
    expect(screen.getByRole('button', { name: '选择已保存的账号' })).toBeInTheDocument();
  });

  test('only expired accounts: the first is filled in without a password, with a warning', async () => {
    const { messages, services } = setup({
      listRememberedAccounts: vi.fn(async () => [
        { account: 'old', expired: true },
        { account: 'older', expired: true },
      ]),
    });
    await waitFor(() => expect(messages.warning).toHaveBeenCalledWith('old 的已保存密码已过期，请重新输入'));
    expect(field('账号').value).toBe('old');
    expect(secret('登录密码').value).toBe('');
    expect(rememberBox()).not.toBeChecked();
    expect(services.readRememberedLogin).not.toHaveBeenCalled();
  });

  test('a store failure falls back to manual entry', async () => {
    const { messages } = setup({ listRememberedAccounts: vi.fn(async () => Promise.reject(new Error('x'))) });
    await waitFor(() =>
      expect(messages.warning).toHaveBeenCalledWith('无法读取系统保存的登录信息，请手动输入'),
    );
    expect(field('账号').value).toBe('');
  });

  test.each([
    [
      'password',
      async (u: ReturnType<typeof userEvent.setup>) => u.type(secret('登录密码'), 'typed'),
      'ops',
      'typed',
    ],
    ['account', async (u: ReturnType<typeof userEvent.setup>) => u.type(field('账号'), 'x'), 'opsx', ''],
  ])(
    'a late password read is ignored after the operator types in the %s field',
    async (_, typeIt, account, password) => {
      const read = deferred<{ account: string; password: string } | null>();
      const { user } = setup({
        listRememberedAccounts: vi.fn(async () => [{ account: 'ops', expired: false }]),
        readRememberedLogin: vi.fn(() => read.promise),
      });
      await waitFor(() => expect(field('账号').value).toBe('ops'));
      await typeIt(user);
      read.resolve({ account: 'ops', password: 'saved' });
      await settled();
      expect(field('账号').value).toBe(account);
      expect(secret('登录密码').value).toBe(password);
      expect(rememberBox()).not.toBeChecked();
    },
  );

  test('choosing a saved account reads its password; an entry found gone is marked expired', async () => {
    const list: RememberedAccount[] = [
      { account: 'ops', expired: false },
      { account: 'admin', expired: false },
      { account: 'old', expired: true },
    ];
    const read = vi
      .fn<LoginServices['readRememberedLogin']>()
      .mockResolvedValueOnce({ account: 'ops', password: 'p1' })
      .mockResolvedValueOnce(null);
    const { user, messages } = setup({
      listRememberedAccounts: vi.fn(async () => list),
      readRememberedLogin: read,
    });
    await waitFor(() => expect(secret('登录密码').value).toBe('p1'));

    await user.click(screen.getByRole('button', { name: '选择已保存的账号' }));
    const menu = screen.getByRole('menu');
    expect(within(menu).getByRole('menuitem', { name: /old/ })).toHaveTextContent('已过期');
    await user.click(within(menu).getByRole('menuitem', { name: 'admin' }));
    await waitFor(() =>
      expect(messages.warning).toHaveBeenCalledWith('admin 的已保存密码已过期，请重新输入'),
    );
    expect(field('账号').value).toBe('admin');
    expect(secret('登录密码').value).toBe('');

    await user.click(screen.getByRole('button', { name: '选择已保存的账号' }));
    expect(within(screen.getByRole('menu')).getByRole('menuitem', { name: /admin/ })).toHaveTextContent(
      '已过期',
    );
    await user.click(within(screen.getByRole('menu')).getByRole('menuitem', { name: /old/ }));
    expect(read).toHaveBeenCalledTimes(2); // an expired entry is not read
  });

  test('the saved-accounts menu works from the keyboard and gives the focus back', async () => {
    const list: RememberedAccount[] = [
      { account: 'ops', expired: false },
      { account: 'admin', expired: false },
      { account: 'old', expired: true },
    ];
    const { user } = setup({
      listRememberedAccounts: vi.fn(async () => list),
      readRememberedLogin: vi.fn(async (_origin: string, account: string) => ({
        account,
        password: `${account}-pw`,
      })),
    });
    const trigger = await screen.findByRole('button', { name: '选择已保存的账号' });
    await waitFor(() => expect(secret('登录密码').value).toBe('ops-pw'));
    trigger.focus();
    await user.keyboard('{ArrowDown}');
    await waitFor(() => expect(screen.getByRole('menuitem', { name: 'ops' })).toHaveFocus());
    await user.keyboard('{ArrowUp}');
    expect(screen.getByRole('menuitem', { name: /old/ })).toHaveFocus();
    await user.keyboard('a');
    expect(screen.getByRole('menuitem', { name: 'admin' })).toHaveFocus();
    await user.keyboard('{Enter}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(trigger).toHaveFocus();
    await waitFor(() => expect(secret('登录密码').value).toBe('admin-pw'));
    expect(field('账号').value).toBe('admin');

    await user.keyboard('{ArrowDown}');
    await waitFor(() => expect(screen.getByRole('menu')).toBeInTheDocument());
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(trigger).toHaveFocus();
  });

  test('a late reply to the saved-accounts list is dropped once the operator has typed', async () => {
    const reply = deferred<RememberedAccount[]>();
    const read = vi.fn(async () => ({ account: 'ops', password: 'p1' }));
    const { user } = setup({ listRememberedAccounts: vi.fn(() => reply.promise), readRememberedLogin: read });
    await user.type(field('账号'), 'me');
    await act(async () =>
      reply.resolve([
        { account: 'ops', expired: false },
        { account: 'admin', expired: false },
      ]),
    );
    await settled();
    expect(field('账号').value).toBe('me');
    expect(secret('登录密码').value).toBe('');
    expect(read).not.toHaveBeenCalled();
    expect(screen.queryByRole('button', { name: '选择已保存的账号' })).toBeNull();
  });
});

describe('sign-in', () => {
  test('an empty required field stops the submit with the field marked, never the engine bubble', async () => {
    const ctx = setup();
    await settled();
    const form = screen.getByRole('form', { name: '登录' });
    expect(form).toHaveAttribute('novalidate');
    await ctx.user.click(screen.getByRole('button', { name: '登录' }));
    expect(ctx.services.loginWithPassword).not.toHaveBeenCalled();
    expect(field('账号')).toHaveAttribute('aria-invalid', 'true');
    expect(field('账号')).toHaveFocus();
    await ctx.user.type(field('账号'), 'ops');
    expect(field('账号')).not.toHaveAttribute('aria-invalid');
  });

  async function signIn(ctx: ReturnType<typeof setup>, account: string, password: string, remember: boolean) {
    await settled();
    await ctx.user.clear(field('账号'));
    await ctx.user.type(field('账号'), account);
    await ctx.user.type(secret('登录密码'), password);
    if (remember !== (rememberBox() as HTMLInputElement).checked) await ctx.user.click(rememberBox());
    await ctx.user.click(screen.getByRole('button', { name: '登录' }));
  }

  test('remember on saves the password, lists the account first and hands the session over', async () => {
    storeRememberedAccountNames(origin, ['admin']);
    const ctx = setup({ listRememberedAccounts: vi.fn(async () => [{ account: 'admin', expired: true }]) });
    await signIn(ctx, ' ops ', 'Secret 1', true);
    await waitFor(() =>
      expect(ctx.services.handOffSession).toHaveBeenCalledWith(session, expect.any(AbortSignal)),
    );
    expect(ctx.services.loginWithPassword).toHaveBeenCalledWith(
      expect.objectContaining({ email: 'ops', password: 'Secret 1', rememberMe: true }),
    );
    expect(ctx.services.saveRememberedLogin).toHaveBeenCalledWith(origin, 'ops', 'Secret 1');
    expect(readRememberedAccountNames(origin)).toEqual(['ops', 'admin']);
    await waitFor(() => expect(secret('登录密码').value).toBe(''));
    expect(screen.getByRole('button', { name: '正在安全验证…', hidden: true })).toBeDisabled();
  });

  test('remember off clears the stored password but keeps the name; a store failure only warns', async () => {
    storeRememberedAccountNames(origin, ['ops']);
    const ctx = setup({
      listRememberedAccounts: vi.fn(async () => [{ account: 'ops', expired: false }]),
      readRememberedLogin: vi.fn(async () => ({ account: 'ops', password: 'saved' })),
      clearRememberedLogin: vi.fn(async () => Promise.reject(new Error('locked'))),
    });
    await signIn(ctx, 'ops', 'pw', false);
    await waitFor(() =>
      expect(ctx.messages.warning).toHaveBeenCalledWith('登录成功，但本地登录信息更新失败'),
    );
    expect(ctx.services.clearRememberedLogin).toHaveBeenCalledWith(origin, 'ops');
    expect(ctx.services.saveRememberedLogin).not.toHaveBeenCalled();
    expect(ctx.services.handOffSession).toHaveBeenCalled();
    expect(readRememberedAccountNames(origin)).toEqual(['ops']);
  });

  test.each([
    [new ApiError({ status: 401, code: 'LOGIN_FAILED', message: '账号或密码错误' }), '账号或密码错误', ''],
    [
      new ApiError({ status: 502, code: 'LOGIN_RESPONSE_INVALID', message: '登录响应缺少用户或令牌信息' }),
      '登录响应缺少用户或令牌信息',
      'pw',
    ],
    [new TypeError('boom'), '暂时无法进入管理后台，请稍后重试', 'pw'],
  ])('a failed sign-in shows its message and keeps the form (%s)', async (error, text, passwordLeft) => {
    const ctx = setup({ loginWithPassword: vi.fn(async () => Promise.reject(error)) });
    await signIn(ctx, 'ops', 'pw', false);
    await waitFor(() => expect(ctx.messages.error).toHaveBeenCalledWith(text));
    expect(field('账号').value).toBe('ops');
    expect(secret('登录密码').value).toBe(passwordLeft);
    expect(screen.getByRole('button', { name: '登录' })).toBeEnabled();
    expect(ctx.services.handOffSession).not.toHaveBeenCalled();
    expect(ctx.services.saveRememberedLogin).not.toHaveBeenCalled();
  });
});

describe('invitation', () => {
  test('step one needs a token and shows the server error; step two checks the passwords', async () => {
    const fetchInfo = vi
      .fn<LoginServices['fetchRegistrationInfo']>()
      .mockRejectedValueOnce(
        new ApiError({ status: 404, code: 'INVITATION_NOT_FOUND', message: '邀请不存在或已失效' }),
      );
    const ctx = setup({ fetchRegistrationInfo: fetchInfo });
    await settled();
    await ctx.user.click(screen.getByRole('button', { name: '邀请注册' }));
    expect(screen.getByRole('button', { name: '验证邀请' })).toBeDisabled();
    await ctx.user.type(secret('邀请令牌'), ' inv-1 ');
    await ctx.user.click(screen.getByRole('button', { name: '验证邀请' }));
    await waitFor(() => expect(ctx.messages.error).toHaveBeenCalledWith('邀请不存在或已失效'));

    fetchInfo.mockResolvedValueOnce({
      email: 'new@quvo.local',
      firstname: '新',
      lastname: '人',
      invitationExpiresAt: '2026-03-04T01:05:00Z',
    });
    await ctx.user.click(screen.getByRole('button', { name: '验证邀请' }));
    expect(await screen.findByRole('heading', { name: '设置账号资料' })).toBeInTheDocument();
    expect(fetchInfo).toHaveBeenLastCalledWith('inv-1');
    expect(ctx.messages.success).toHaveBeenCalledWith('邀请验证通过，请设置管理员资料');
    expect(screen.getByText('new@quvo.local')).toBeInTheDocument();
    expect(screen.getByText(/有效至 3月4日 09:05/)).toBeInTheDocument();
    expect(field('名字').value).toBe('新');
    expect(field('姓氏').value).toBe('人');

    await ctx.user.type(secret('设置登录密码'), 'Passw0rd');
    await ctx.user.type(secret('确认登录密码'), 'Passw0rx');
    await ctx.user.click(screen.getByRole('button', { name: '完成注册并登录' }));
    expect(ctx.messages.warning).toHaveBeenLastCalledWith('两次输入的密码不一致');

    await ctx.user.clear(secret('设置登录密码'));
    await ctx.user.clear(secret('确认登录密码'));
    await ctx.user.type(secret('设置登录密码'), 'password1');
    await ctx.user.type(secret('确认登录密码'), 'password1');
    await ctx.user.click(screen.getByRole('button', { name: '完成注册并登录' }));
    expect(ctx.messages.warning).toHaveBeenLastCalledWith(
      '密码需为 8-72 字节，并同时包含大写字母、小写字母和数字',
    );
    expect(ctx.services.registerByInvitation).not.toHaveBeenCalled();

    await ctx.user.clear(secret('设置登录密码'));
    await ctx.user.clear(secret('确认登录密码'));
    await ctx.user.type(secret('设置登录密码'), 'Password1');
    await ctx.user.type(secret('确认登录密码'), 'Password1');
    await ctx.user.click(screen.getByRole('checkbox', { name: '保持登录' }));
    await ctx.user.click(screen.getByRole('button', { name: '完成注册并登录' }));
    await waitFor(() => expect(ctx.services.handOffSession).toHaveBeenCalled());
    expect(ctx.services.registerByInvitation).toHaveBeenCalledWith(
      expect.objectContaining({
        registrationToken: 'inv-1',
        firstname: '新',
        lastname: '人',
        password: 'Password1',
        rememberMe: true,
      }),
    );
  });

  test('a failed registration shows the fallback and re-enables the form', async () => {
    const ctx = setup(
      { registerByInvitation: vi.fn(async () => Promise.reject(new Error('x'))) },
      '#/login?registrationToken=inv',
    );
    await settled();
    await ctx.user.click(screen.getByRole('button', { name: '验证邀请' }));
    await screen.findByRole('heading', { name: '设置账号资料' });
    await ctx.user.type(secret('设置登录密码'), 'Password1');
    await ctx.user.type(secret('确认登录密码'), 'Password1');
    await ctx.user.click(screen.getByRole('button', { name: '完成注册并登录' }));
    await waitFor(() => expect(ctx.messages.error).toHaveBeenCalledWith('暂时无法完成注册，请稍后重试'));
    expect(screen.getByRole('button', { name: '完成注册并登录' })).toBeEnabled();
    await ctx.user.click(screen.getByRole('button', { name: '重新验证' }));
    expect(screen.getByRole('heading', { name: '邀请注册' })).toBeInTheDocument();
  });
});

describe('first administrator', () => {
  test('checks the passwords, then creates and signs in; failures show the server text or the fallback', async () => {
    const create = vi
      .fn<LoginServices['createFirstAdmin']>()
      .mockRejectedValueOnce(new ApiError({ status: 409, code: 'ADMIN_EXISTS', message: '系统已存在管理员' }))
      .mockRejectedValueOnce(new Error('x'));
    const ctx = setup({ createFirstAdmin: create });
    await settled();
    await ctx.user.click(screen.getByRole('button', { name: '初始化管理员' }));
    await ctx.user.type(field('管理员邮箱'), 'root@quvo.local');
    await ctx.user.type(field('名字'), '根');
    const tooLong = 'A'.repeat(40) + 'b1' + 'c'.repeat(31); // 73 bytes
    await ctx.user.click(secret('设置登录密码'));
    await ctx.user.paste(tooLong);
    await ctx.user.click(secret('确认登录密码'));
    await ctx.user.paste(tooLong);
    await ctx.user.click(screen.getByRole('button', { name: '创建并登录' }));
    expect(ctx.messages.warning).toHaveBeenLastCalledWith(
      '密码需为 8-72 字节，并同时包含大写字母、小写字母和数字',
    );

    await ctx.user.clear(secret('设置登录密码'));
    await ctx.user.clear(secret('确认登录密码'));
    await ctx.user.type(secret('设置登录密码'), 'Password1');
    await ctx.user.type(secret('确认登录密码'), 'Password1');
    await ctx.user.click(screen.getByRole('button', { name: '创建并登录' }));
    await waitFor(() => expect(ctx.messages.error).toHaveBeenLastCalledWith('系统已存在管理员'));
    await ctx.user.click(screen.getByRole('button', { name: '创建并登录' }));
    await waitFor(() => expect(ctx.messages.error).toHaveBeenLastCalledWith('首位管理员创建失败'));
    await ctx.user.click(screen.getByRole('button', { name: '创建并登录' }));
    await waitFor(() => expect(ctx.services.handOffSession).toHaveBeenCalled());
    expect(create).toHaveBeenLastCalledWith(
      expect.objectContaining({
        email: 'root@quvo.local',
        firstname: '根',
        lastname: '',
        password: 'Password1',
        rememberMe: false,
      }),
    );
  });
});

describe('password reset', () => {
  test('forgot password: disabled while empty, then the neutral notice and a read-only field', async () => {
    const request = vi
      .fn<LoginServices['requestPasswordReset']>()
      .mockRejectedValueOnce(new TypeError('offline'))
      .mockResolvedValueOnce(undefined);
    const ctx = setup({ requestPasswordReset: request });
    await settled();
    await ctx.user.click(screen.getByRole('button', { name: '忘记密码？' }));
    expect(screen.getByRole('button', { name: '发送重置邮件' })).toBeDisabled();
    await ctx.user.type(field('管理员邮箱'), ' ops@quvo.local ');
    await ctx.user.click(screen.getByRole('button', { name: '发送重置邮件' }));
    await waitFor(() => expect(ctx.messages.error).toHaveBeenCalledWith('暂时无法提交重置请求'));
    await ctx.user.click(screen.getByRole('button', { name: '发送重置邮件' }));
    await waitFor(() =>
      expect(ctx.messages.success).toHaveBeenCalledWith('若该账号存在，重置邮件会发送到对应邮箱'),
    );
    expect(request).toHaveBeenLastCalledWith('ops@quvo.local');
    expect(field('管理员邮箱')).toHaveAttribute('readonly');
    expect(screen.queryByRole('button', { name: '发送重置邮件' })).toBeNull();
  });

  test('reset: the token is required, the rule applies, and a reset without a session returns to sign-in', async () => {
    const ctx = setup({}, '#/login?resetPasswordToken=');
    await settled();
    await ctx.user.click(screen.getByRole('button', { name: '确认重置密码' }));
    expect(ctx.messages.warning).toHaveBeenLastCalledWith('请填写密码重置令牌');
    await ctx.user.type(secret('密码重置令牌'), 'r-1');
    await ctx.user.type(secret('新密码'), 'short1A');
    await ctx.user.type(secret('确认新密码'), 'short1A');
    await ctx.user.click(screen.getByRole('button', { name: '确认重置密码' }));
    expect(ctx.messages.warning).toHaveBeenLastCalledWith(
      '密码需为 8-72 字节，并同时包含大写字母、小写字母和数字',
    );
    await ctx.user.type(secret('新密码'), 'x');
    await ctx.user.type(secret('确认新密码'), 'x');
    await ctx.user.click(screen.getByRole('button', { name: '确认重置密码' }));
    await waitFor(() => expect(ctx.messages.success).toHaveBeenCalledWith('密码已重置，请使用新密码登录'));
    expect(ctx.services.resetPasswordWithToken).toHaveBeenCalledWith(
      expect.objectContaining({ resetPasswordToken: 'r-1', password: 'short1Ax' }),
    );
    expect(screen.getByRole('heading', { name: '欢迎回来' })).toBeInTheDocument();
    expect(ctx.services.handOffSession).not.toHaveBeenCalled();
  });

  test('a failed reset shows the server message and keeps the form', async () => {
    const ctx = setup(
      {
        resetPasswordWithToken: vi.fn(async () =>
          Promise.reject(new ApiError({ status: 400, code: 'TOKEN_INVALID', message: '重置令牌无效' })),
        ),
      },
      '#/login?resetPasswordToken=r-1',
    );
    await settled();
    await ctx.user.type(secret('新密码'), 'Password1');
    await ctx.user.type(secret('确认新密码'), 'Password1');
    await ctx.user.click(screen.getByRole('button', { name: '确认重置密码' }));
    await waitFor(() => expect(ctx.messages.error).toHaveBeenCalledWith('重置令牌无效'));
    expect(screen.getByRole('heading', { name: '重置密码' })).toBeInTheDocument();
  });
});

describe('window', () => {
  test('a close request asks first and then exits; a failed exit is reported', async () => {
    const exit = vi
      .fn<LoginServices['exitApplication']>()
      .mockRejectedValueOnce(new Error('x'))
      .mockResolvedValueOnce(undefined);
    const ctx = setup({ exitApplication: exit });
    await settled();
    ctx.requestClose();
    const dialog = await screen.findByRole('alertdialog');
    expect(within(dialog).getByText('关闭登录窗口后，岚岳电竞管理后台将完全退出。')).toBeInTheDocument();
    await ctx.user.click(within(dialog).getByRole('button', { name: '取消' }));
    expect(exit).not.toHaveBeenCalled();

    await ctx.user.click(screen.getByRole('button', { name: '关闭登录窗口' }));
    await ctx.user.click(
      within(await screen.findByRole('alertdialog')).getByRole('button', { name: '退出应用' }),
    );
    await waitFor(() => expect(ctx.messages.error).toHaveBeenCalledWith('无法退出应用，请稍后重试'));
    ctx.requestClose();
    await ctx.user.click(
      within(await screen.findByRole('alertdialog')).getByRole('button', { name: '退出应用' }),
    );
    expect(exit).toHaveBeenCalledTimes(2);
  });

  test('the hero drags the window except from its controls, which minimise', async () => {
    const ctx = setup();
    await settled();
    const hero = ctx.view.container.querySelector('[data-slot="login-hero"]') as HTMLElement;
    await ctx.user.pointer({ keys: '[MouseLeft]', target: hero });
    expect(ctx.services.startDragging).toHaveBeenCalledTimes(1);
    await ctx.user.click(screen.getByRole('button', { name: '最小化登录窗口' }));
    expect(ctx.services.minimizeWindow).toHaveBeenCalled();
    expect(ctx.services.startDragging).toHaveBeenCalledTimes(1);
  });

  test('a return to the sign-in window resets the page, reloads the accounts and shows the message', async () => {
    const ctx = setup({}, '#/login?registrationToken=inv');
    await settled();
    ctx.setSession(session);
    ctx.returnToLogin('主窗口已重新载入，请重新登录');
    expect(screen.getByRole('heading', { name: '欢迎回来' })).toBeInTheDocument();
    expect(ctx.services.clearSession).toHaveBeenCalled();
    expect(ctx.messages.warning).toHaveBeenCalledWith('主窗口已重新载入，请重新登录');
    await waitFor(() => expect(ctx.services.listRememberedAccounts).toHaveBeenCalledTimes(2));
    ctx.view.unmount();
    expect(document.documentElement.dataset.windowSurface).toBeUndefined();
  });
});
