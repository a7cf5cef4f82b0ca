// The sign-in window's calls to the admin API: password sign-in, invitation and first
// administrator registration, and the password reset. None of them sends a token.
import { adminRequest, ApiError, establishSession } from '@/api/client';
import type { ApiEnvelope } from '@/api/envelope';
import { operationIds } from '@/api/operations';
import { getDeviceId, type AdminSession, type AdminUser } from '@/session/session-store';

export interface RegistrationInfo {
  email: string;
  firstname: string | null;
  lastname: string | null;
  invitationExpiresAt: string | null;
}

interface SessionReply {
  token?: unknown;
  accessToken?: unknown;
  user?: unknown;
}

const anonymous = { auth: false, retryOnUnauthorized: false, encryption: 'auto' } as const;

function sessionParts(reply: SessionReply | null | undefined): { token: string; user: AdminUser } | null {
  const token = typeof reply?.token === 'string' && reply.token !== '' ? reply.token : reply?.accessToken;
  const user = reply?.user;
  if (typeof token !== 'string' || token === '' || typeof user !== 'object' || user === null) return null;
  return { token, user: user as AdminUser };
}

async function sessionFrom(
  reply: SessionReply | null | undefined,
  invalid: { code: string; message: string },
): Promise<AdminSession> {
  const parts = sessionParts(reply);
  if (!parts) throw new ApiError({ status: 502, ...invalid });
  return establishSession(parts.token, parts.user);
}

function optionalName(name: string): string | null {
  const trimmed = name.trim();
  return trimmed === '' ? null : trimmed;
}

export interface PasswordSignIn {
  email: string;
  password: string;
  rememberMe: boolean;
  signal?: AbortSignal;
}

export async function loginWithPassword(input: PasswordSignIn): Promise<AdminSession> {
  let envelope: ApiEnvelope<SessionReply>;
  try {
    envelope = await adminRequest<ApiEnvelope<SessionReply>>('/admin/login', {
      ...anonymous,
      method: 'POST',
      operationId: operationIds.login,
      body: {
        email: input.email.trim(),
        password: input.password,
        deviceId: getDeviceId(),
        rememberMe: input.rememberMe,
      },
      signal: input.signal,
    });
  } catch (error) {
    if (error instanceof ApiError && (error.status === 400 || error.status === 401)) {
      throw new ApiError(
        { status: error.status, code: 'LOGIN_FAILED', message: '账号或密码错误', requestId: error.requestId },
        { cause: error },
      );
    }
    throw error;
  }
  return sessionFrom(envelope?.data, {
    code: 'LOGIN_RESPONSE_INVALID',
    message: '登录响应缺少用户或令牌信息',
  });
}

const registrationInvalid = { code: 'REGISTRATION_RESPONSE_INVALID', message: '注册响应缺少用户或令牌信息' };

export async function fetchRegistrationInfo(
  registrationToken: string,
  signal?: AbortSignal,
): Promise<RegistrationInfo> {
  const envelope = await adminRequest<ApiEnvelope<Partial<Record<keyof RegistrationInfo, unknown>>>>(
    '/admin/registration-info',
    {
      ...anonymous,
      operationId: operationIds.registrationInfo,
      query: { registrationToken: registrationToken.trim() },
      signal,
    },
  );
  const data = envelope?.data ?? {};
  const text = (value: unknown) => (typeof value === 'string' ? value : null);
  return {
    email: text(data.email) ?? '',
    firstname: text(data.firstname),
    lastname: text(data.lastname),
    invitationExpiresAt: text(data.invitationExpiresAt),
  };
}

export interface InvitationRegistration {
  registrationToken: string;
  firstname: string;
  lastname: string;
  password: string;
  rememberMe: boolean;
  signal?: AbortSignal;
}

export async function registerByInvitation(input: InvitationRegistration): Promise<AdminSession> {
  const envelope = await adminRequest<ApiEnvelope<SessionReply>>('/admin/register', {
    ...anonymous,
    method: 'POST',
    operationId: operationIds.registerInvitation,
    body: {
      registrationToken: input.registrationToken.trim(),
      userInfo: {
        firstname: input.firstname.trim(),
        lastname: optionalName(input.lastname),
        password: input.password,
      },
      deviceId: getDeviceId(),
      rememberMe: input.rememberMe,
    },
    signal: input.signal,
  });
  return sessionFrom(envelope?.data, registrationInvalid);
}

export interface FirstAdminRegistration {
  email: string;
  firstname: string;
  lastname: string;
  password: string;
  rememberMe: boolean;
  signal?: AbortSignal;
}

export async function createFirstAdmin(input: FirstAdminRegistration): Promise<AdminSession> {
  const envelope = await adminRequest<ApiEnvelope<SessionReply>>('/admin/register-admin', {
    ...anonymous,
    method: 'POST',
    operationId: operationIds.registerFirstAdmin,
    body: {
      email: input.email.trim(),
      firstname: input.firstname.trim(),
      lastname: optionalName(input.lastname),
      password: input.password,
      deviceId: getDeviceId(),
      rememberMe: input.rememberMe,
    },
    signal: input.signal,
  });
  return sessionFrom(envelope?.data, registrationInvalid);
}

export async function requestPasswordReset(email: string, signal?: AbortSignal): Promise<void> {
  await adminRequest('/admin/forgot-password', {
    ...anonymous,
    method: 'POST',
    operationId: operationIds.forgotPassword,
    body: { email: email.trim() },
    signal,
  });
}

export interface PasswordReset {
  resetPasswordToken: string;
  password: string;
  signal?: AbortSignal;
}

/** A session when the server signs the operator in at once; otherwise null. */
export async function resetPasswordWithToken(input: PasswordReset): Promise<AdminSession | null> {
  const envelope = await adminRequest<ApiEnvelope<SessionReply> | undefined>('/admin/reset-password', {
    ...anonymous,
    method: 'POST',
    operationId: operationIds.resetPassword,
    body: { resetPasswordToken: input.resetPasswordToken.trim(), password: input.password },
    signal: input.signal,
  });
  const parts = sessionParts(envelope?.data);
  return parts ? establishSession(parts.token, parts.user) : null;
}
