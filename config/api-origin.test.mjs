import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { checkApiOrigin, defaultApiOrigin, originPatterns } from './api-origin.mjs';

describe('admin API origin setting', () => {
  it('keeps the loopback default and its two host names', () => {
    assert.deepEqual(originPatterns(checkApiOrigin(defaultApiOrigin).origin), [
      'http://127.0.0.1:10337/admin/*',
      'http://127.0.0.1:10337/esports/*',
      'http://localhost:10337/admin/*',
      'http://localhost:10337/esports/*',
    ]);
  });

  it('follows a configured HTTPS origin', () => {
    assert.deepEqual(originPatterns(checkApiOrigin('https://admin-api.example.com/').origin), [
      'https://admin-api.example.com/admin/*',
      'https://admin-api.example.com/esports/*',
    ]);
    assert.deepEqual(originPatterns('https://api.example.com:8443'), [
      'https://api.example.com:8443/admin/*',
      'https://api.example.com:8443/esports/*',
    ]);
  });

  for (const bad of [
    'ftp://api.example.com',
    'api.example.com',
    'https://api.example.com/admin',
    'https://api.example.com/?x=1',
    'https://api.example.com/#top',
    'https://user:pw@api.example.com',
    '',
  ]) {
    it(`refuses ${JSON.stringify(bad)}`, () => {
      assert.match(checkApiOrigin(bad).error ?? '', /admin API origin/);
    });
  }
});
