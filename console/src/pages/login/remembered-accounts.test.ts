import { invoke } from '@/shell/invoke';
import {
  listRememberedAccounts,
  readRememberedAccountNames,
  readRememberedLogin,
  rememberAccountFirst,
  rememberedAccountsStorageKey,
  storeRememberedAccountNames,
} from './remembered-accounts';

vi.mock('@/shell/invoke', () => ({ invoke: vi.fn() }));

const stored = () => JSON.parse(localStorage.getItem(rememberedAccountsStorageKey) ?? 'null') as unknown;

beforeEach(() => localStorage.clear());

test('reading keeps only well-formed entries of the origin, in stored order', () => {
  localStorage.setItem(
    rememberedAccountsStorageKey,
    JSON.stringify([
      { apiBaseUrl: 'https://a', account: 'ops' },
      { apiBaseUrl: 'https://b', account: 'other' },
      { apiBaseUrl: 'https://a', account: 7 },
      null,
      { apiBaseUrl: 'https://a', account: 'admin' },
    ]),
  );
  expect(readRememberedAccountNames('https://a')).toEqual(['ops', 'admin']);
  localStorage.setItem(rememberedAccountsStorageKey, '{not json');
  expect(readRememberedAccountNames('https://a')).toEqual([]);
  localStorage.setItem(rememberedAccountsStorageKey, '{"apiBaseUrl":"https://a"}');
  expect(readRememberedAccountNames('https://a')).toEqual([]);
});

test('storing trims, drops blanks and case-insensitive repeats, and keeps other origins after', () => {
  storeRememberedAccountNames('https://b', ['other']);
  storeRememberedAccountNames('https://a', [' Ops ', '', 'ops', 'admin', 'ADMIN ']);
  expect(stored()).toEqual([
    { apiBaseUrl: 'https://a', account: 'Ops' },
    { apiBaseUrl: 'https://a', account: 'admin' },
    { apiBaseUrl: 'https://b', account: 'other' },
  ]);
  rememberAccountFirst('https://a', 'admin');
  expect(readRememberedAccountNames('https://a')).toEqual(['admin', 'Ops']);
  expect(readRememberedAccountNames('https://b')).toEqual(['other']);
});

test('the commands carry the camel-case arguments and refuse replies of another shape', async () => {
  const call = vi.mocked(invoke);
  call.mockResolvedValueOnce([{ account: 'ops', expired: false }]);
  await expect(listRememberedAccounts('https://a', ['ops'])).resolves.toEqual([
    { account: 'ops', expired: false },
  ]);
  expect(call).toHaveBeenLastCalledWith('list_remembered_accounts', {
    apiBaseUrl: 'https://a',
    accounts: ['ops'],
  });

  call.mockResolvedValueOnce([{ account: 'ops' }]);
  await expect(listRememberedAccounts('https://a', [])).rejects.toThrow();

  call.mockResolvedValueOnce(null);
  await expect(readRememberedLogin('https://a', 'ops')).resolves.toBeNull();
  call.mockResolvedValueOnce({ account: 'ops', password: ' p\nw ' });
  await expect(readRememberedLogin('https://a', 'ops')).resolves.toEqual({
    account: 'ops',
    password: ' p\nw ',
  });
  expect(call).toHaveBeenLastCalledWith('read_remembered_login', { apiBaseUrl: 'https://a', account: 'ops' });
});
