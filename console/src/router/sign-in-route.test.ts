import { isSignInLocation } from './sign-in-route';

describe('the sign-in window location', () => {
  it.each([
    ['#/login', true],
    ['#/login?resetPasswordToken=t-1', true],
    ['#/login?registrationToken=r-1?x', true],
    ['#/loginx', false],
    ['#/home', false],
    ['', false],
  ])('%j is the sign-in page: %s', (hash, expected) => {
    expect(isSignInLocation(hash)).toBe(expected);
  });
});
