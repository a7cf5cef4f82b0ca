// The signed-in state that the sign-in window hands to the admin window, and its shape check.
import { isRecord, isUuidV4 } from '@/lib/guards';
import { isAdminUser, type AdminSession } from '@/session/session-store';
import { parseDictionaries, type BusinessSemanticsDictionary } from '@/dictionaries/dictionary-api';

export interface SessionBundle {
  dictionaries: BusinessSemanticsDictionary[];
  loadedAt: number;
  permissions: string[];
  session: AdminSession;
  transferId: string;
}

/** The bundle as received over a window event, or why it is not one. */
export function parseSessionBundle(value: unknown): { bundle: SessionBundle } | { problem: string } {
  if (!isRecord(value)) return { problem: 'payload is not an object' };
  const { session, permissions, loadedAt, transferId } = value;
  if (typeof transferId !== 'string' || !isUuidV4(transferId)) {
    return { problem: 'transferId is not a UUID' };
  }
  if (!isRecord(session) || typeof session.token !== 'string' || session.token === '') {
    return { problem: 'session token is missing' };
  }
  if (!isAdminUser(session.user)) return { problem: 'session user is malformed' };
  if (!Array.isArray(permissions) || !permissions.every((code) => typeof code === 'string')) {
    return { problem: 'permissions are not a list of codes' };
  }
  if (typeof loadedAt !== 'number' || !Number.isFinite(loadedAt))
    return { problem: 'loadedAt is not a time' };
  const dictionaries = parseDictionaries(value.dictionaries);
  if (!dictionaries) return { problem: 'dictionaries are malformed' };
  return {
    bundle: {
      dictionaries,
      loadedAt,
      permissions: [...permissions],
      session: { token: session.token, user: session.user },
      transferId,
    },
  };
}
