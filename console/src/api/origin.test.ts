import { getAdminApiBaseUrl, parseAdminApiOrigin } from './origin';

describe('admin API origin setting', () => {
  it('defaults to the local server', () => {
    expect(getAdminApiBaseUrl()).toBe('http://127.0.0.1:10337');
  });

  it.each([
    [' https://admin.quvo.example/ ', 'https://admin.quvo.example'],
    ['HTTP://LOCALHOST:10337', 'http://localhost:10337'],
    ['https://admin.quvo.example:443', 'https://admin.quvo.example'],
  ])('keeps the origin of %j', (setting, origin) => {
    expect(parseAdminApiOrigin(setting)).toBe(origin);
  });

  it.each([
    ['ftp://admin.quvo.example', 'Admin API 地址必须使用 HTTP 或 HTTPS'],
    ['quvo://localhost', 'Admin API 地址必须使用 HTTP 或 HTTPS'],
    ['admin.quvo.example', 'Admin API 地址必须使用 HTTP 或 HTTPS'],
    ['', 'Admin API 地址必须使用 HTTP 或 HTTPS'],
    ['https://admin.quvo.example/api', 'Admin API 地址必须是独立 Origin，不能包含路径、查询或片段'],
    ['https://admin.quvo.example/?', 'Admin API 地址必须是独立 Origin，不能包含路径、查询或片段'],
    ['https://admin.quvo.example?x=1', 'Admin API 地址必须是独立 Origin，不能包含路径、查询或片段'],
    ['https://admin.quvo.example/#top', 'Admin API 地址必须是独立 Origin，不能包含路径、查询或片段'],
    ['https://ops:secret@admin.quvo.example', 'Admin API 地址必须是独立 Origin，不能包含路径、查询或片段'],
  ])('refuses %j', (setting, message) => {
    expect(() => parseAdminApiOrigin(setting)).toThrow(message);
  });
});
