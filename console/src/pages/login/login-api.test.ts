import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { getDeviceId } from '@/session/session-store';
import {
  createFirstAdmin,
  loginWithPassword,
  registerByInvitation,
  resetPasswordWithToken,
} from './login-api';
import { failureOf } from '@/api/testing/failure-of';

let server: ScriptedServer;
let stop: () => void;

beforeEach(() => {
  ({ server, stop } = startScriptedServer());
});
afterEach(() => stop());

const me = { id: 7, email: 'ops@quvo.local', firstname: '运营' };

// Answers the sign-in call with `reply` and the follow-up read of the current user with `me`.
function serve(reply: () => Response) {
  server.handle((request) => (request.url.pathname === '/admin/users/me' ? json({ data: me }) : reply()));
}

test('sign-in sends the trimmed e-mail, device and remember flag without a token, then reads the user', async () => {
  serve(() => json({ data: { token: 't-1', user: { id: 7 } } }));
  await expect(
    loginWithPassword({ email: ' ops@quvo.local ', password: ' pw ', rememberMe: true }),
  ).resolves.toEqual({
    token: 't-1',
    user: me,
  });
  const [login, user] = server.requests;
  expect(login?.url.pathname).toBe('/admin/login');
  expect(login?.header('Authorization')).toBeUndefined();
  expect(JSON.parse(String(login?.body))).toEqual({
    email: 'ops@quvo.local',
    password: ' pw ',
    deviceId: getDeviceId(),
    rememberMe: true,
  });
  expect(user?.header('Authorization')).toBe('Bearer t-1');
});

test('sign-in accepts accessToken and turns 400 and 401 into a wrong-password error', async () => {
  serve(() => json({ data: { accessToken: 't-2', user: { id: 7 } } }));
  await expect(loginWithPassword({ email: 'a', password: 'b', rememberMe: false })).resolves.toMatchObject({
    token: 't-2',
  });

  for (const status of [400, 401]) {
    serve(() => json({ error: { code: 'INVALID_CREDENTIALS', message: 'bad' } }, status));
    const error = await failureOf(loginWithPassword({ email: 'a', password: 'b', rememberMe: false }));
    expect([error.status, error.code, error.message]).toEqual([status, 'LOGIN_FAILED', '账号或密码错误']);
  }
  serve(() => json({ error: { code: 'RATE_LIMITED', message: '请求过于频繁' } }, 429));
  expect(
    (await failureOf(loginWithPassword({ email: 'a', password: 'b', rememberMe: false }))).code,
  ).not.toBe('LOGIN_FAILED');
});

test('a reply without token or user is refused before any session exists', async () => {
  for (const data of [{ user: { id: 7 } }, { token: 't' }, null]) {
    serve(() => json({ data }));
    const error = await failureOf(loginWithPassword({ email: 'a', password: 'b', rememberMe: false }));
    expect([error.status, error.code, error.message]).toEqual([
      502,
      'LOGIN_RESPONSE_INVALID',
      '登录响应缺少用户或令牌信息',
    ]);
  }
  serve(() => json({ data: { user: { id: 7 } } }));
  const error = await failureOf(
    createFirstAdmin({ email: 'a', firstname: 'b', lastname: '', password: 'c', rememberMe: false }),
  );
  expect([error.status, error.code, error.message]).toEqual([
    502,
    'REGISTRATION_RESPONSE_INVALID',
    '注册响应缺少用户或令牌信息',
  ]);
  expect(server.session.getAccessToken()).toBeNull();
});

test('registrations send trimmed names and a blank last name as null', async () => {
  serve(() => json({ data: { token: 't', user: { id: 7 } } }));
  await registerByInvitation({
    registrationToken: ' inv ',
    firstname: ' 小 ',
    lastname: '  ',
    password: 'Passw0rd',
    rememberMe: true,
  });
  expect(JSON.parse(String(server.requests[0]?.body))).toEqual({
    registrationToken: 'inv',
    userInfo: { firstname: '小', lastname: null, password: 'Passw0rd' },
    deviceId: getDeviceId(),
    rememberMe: true,
  });
  await createFirstAdmin({
    email: ' root@quvo.local ',
    firstname: '根',
    lastname: ' 管 ',
    password: 'Passw0rd',
    rememberMe: false,
  });
  expect(JSON.parse(String(server.requests.at(-2)?.body))).toMatchObject({
    email: 'root@quvo.local',
    firstname: '根',
    lastname: '管',
  });
});

test('a reset without a session in the reply signs nobody in', async () => {
  serve(() => json({ data: { ok: true } }));
  await expect(
    resetPasswordWithToken({ resetPasswordToken: ' r ', password: 'Passw0rd' }),
  ).resolves.toBeNull();
  expect(JSON.parse(String(server.requests[0]?.body))).toEqual({
    resetPasswordToken: 'r',
    password: 'Passw0rd',
  });
  serve(() => json({ data: { token: 't-3', user: { id: 7 } } }));
  await expect(
    resetPasswordWithToken({ resetPasswordToken: 'r', password: 'Passw0rd' }),
  ).resolves.toMatchObject({
    token: 't-3',
  });
});
