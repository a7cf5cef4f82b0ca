// The one admin API origin the console talks to, checked once when the module loads.

export const defaultAdminApiOrigin = 'http://127.0.0.1:10337';

export class AdminApiOriginError extends Error {
  override readonly name = 'AdminApiOriginError';
}

/** Validates an origin setting and returns its canonical form (no trailing slash). */
export function parseAdminApiOrigin(setting: string): string {
  let url: URL;
  try {
    url = new URL(setting.trim());
  } catch {
    throw new AdminApiOriginError('Admin API 地址必须使用 HTTP 或 HTTPS');
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    throw new AdminApiOriginError('Admin API 地址必须使用 HTTP 或 HTTPS');
  }
  // A bare "?" or "#" leaves search/hash empty, so look at the text as well.
  const raw = setting.trim();
  if (
    url.username !== '' ||
    url.password !== '' ||
    url.search !== '' ||
    url.hash !== '' ||
    raw.includes('?') ||
    raw.includes('#') ||
    url.pathname !== '/'
  ) {
    throw new AdminApiOriginError('Admin API 地址必须是独立 Origin，不能包含路径、查询或片段');
  }
  return url.origin;
}

function configuredSetting(): string {
  const value: unknown = import.meta.env?.VITE_QUVO_ADMIN_API_ORIGIN;
  return typeof value === 'string' && value.trim() !== '' ? value : defaultAdminApiOrigin;
}

let adminApiOrigin = parseAdminApiOrigin(configuredSetting());

export function getAdminApiBaseUrl(): string {
  return adminApiOrigin;
}

/** Points the client at another origin (tests and tools that start their own server). */
export function setAdminApiBaseUrlForTesting(setting: string): void {
  adminApiOrigin = parseAdminApiOrigin(setting);
}
