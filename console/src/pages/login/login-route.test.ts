import { formatInvitationExpiry, hashQuery, initialLoginRoute } from './login-route';

test.each([
  ['#/login', { mode: 'login', resetPasswordToken: '', registrationToken: '' }],
  [
    '#/login?resetPasswordToken=r-1',
    { mode: 'reset-password', resetPasswordToken: 'r-1', registrationToken: '' },
  ],
  [
    '#/login?registrationToken=i%2B1',
    { mode: 'invitation-token', resetPasswordToken: '', registrationToken: 'i+1' },
  ],
  [
    '#/login?registrationToken=i&resetPasswordToken=r',
    { mode: 'reset-password', resetPasswordToken: 'r', registrationToken: '' },
  ],
  ['#/login?x=1?resetPasswordToken=late', { mode: 'login', resetPasswordToken: '', registrationToken: '' }],
  ['', { mode: 'login', resetPasswordToken: '', registrationToken: '' }],
])('%s opens %o', (hash, route) => {
  expect(initialLoginRoute(hash)).toEqual(route);
});

test('the hash query ends at a second question mark', () => {
  expect(hashQuery('#/login?a=1&b=2?c=3').toString()).toBe('a=1&b=2');
});

test('invitation expiry shows month, day and time in Beijing, or an unknown time', () => {
  expect(formatInvitationExpiry('2026-03-04T01:05:00Z')).toBe('3月4日 09:05');
  expect(formatInvitationExpiry('not a date')).toBe('未知时间');
  expect(formatInvitationExpiry(null)).toBe('未知时间');
});
