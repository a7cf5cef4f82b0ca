// Remembered sign-ins: the account names this device keeps per API origin, and the shell's
// four commands that keep their passwords in the system credential store.
import { invoke } from '@/shell/invoke';

export const rememberedAccountsStorageKey = 'quvo-admin-remembered-accounts-v1';

export interface RememberedAccountKey {
  apiBaseUrl: string;
  account: string;
}

export interface RememberedAccount {
  account: string;
  expired: boolean;
}

export interface RememberedLogin {
  account: string;
  password: string;
}

function readEntries(): RememberedAccountKey[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(window.localStorage.getItem(rememberedAccountsStorageKey) ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.flatMap((entry: unknown) => {
    if (typeof entry !== 'object' || entry === null) return [];
    const { apiBaseUrl, account } = entry as Record<string, unknown>;
    return typeof apiBaseUrl === 'string' && typeof account === 'string' ? [{ apiBaseUrl, account }] : [];
  });
}

export function readRememberedAccountNames(apiBaseUrl: string): string[] {
  return readEntries()
    .filter((entry) => entry.apiBaseUrl === apiBaseUrl)
    .map((entry) => entry.account);
}

/** Stores the origin's names (trimmed, without blanks or case-insensitive repeats) ahead of the others. */
export function storeRememberedAccountNames(apiBaseUrl: string, names: readonly string[]): void {
  const seen = new Set<string>();
  const own: RememberedAccountKey[] = [];
  for (const name of names) {
    const account = name.trim();
    const folded = account.toLowerCase();
    if (account === '' || seen.has(folded)) continue;
    seen.add(folded);
    own.push({ apiBaseUrl, account });
  }
  const others = readEntries().filter((entry) => entry.apiBaseUrl !== apiBaseUrl);
  try {
    window.localStorage.setItem(rememberedAccountsStorageKey, JSON.stringify([...own, ...others]));
  } catch {
    /* a full or refused storage only loses the list of names */
  }
}

export function rememberAccountFirst(apiBaseUrl: string, account: string): void {
  storeRememberedAccountNames(apiBaseUrl, [account, ...readRememberedAccountNames(apiBaseUrl)]);
}

function isRememberedAccount(value: unknown): value is RememberedAccount {
  if (typeof value !== 'object' || value === null) return false;
  const entry = value as Record<string, unknown>;
  return typeof entry.account === 'string' && typeof entry.expired === 'boolean';
}

export async function listRememberedAccounts(
  apiBaseUrl: string,
  accounts: string[],
): Promise<RememberedAccount[]> {
  const reply = await invoke<unknown>('list_remembered_accounts', { apiBaseUrl, accounts });
  if (!Array.isArray(reply) || !reply.every(isRememberedAccount)) {
    throw new Error('list_remembered_accounts: unexpected reply');
  }
  return reply;
}

export async function readRememberedLogin(
  apiBaseUrl: string,
  account: string,
): Promise<RememberedLogin | null> {
  const reply = await invoke<unknown>('read_remembered_login', { apiBaseUrl, account });
  if (reply === null) return null;
  const entry = reply as Partial<Record<keyof RememberedLogin, unknown>>;
  if (typeof entry.account !== 'string' || typeof entry.password !== 'string') {
    throw new Error('read_remembered_login: unexpected reply');
  }
  return { account: entry.account, password: entry.password };
}

export async function saveRememberedLogin(
  apiBaseUrl: string,
  account: string,
  password: string,
): Promise<void> {
  await invoke<null>('save_remembered_login', { apiBaseUrl, account, password });
}

export async function clearRememberedLogin(apiBaseUrl: string, account: string): Promise<void> {
  await invoke<null>('clear_remembered_login', { apiBaseUrl, account });
}
