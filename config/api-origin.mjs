// The admin API origin as a build setting: its check, and the native HTTP allow-list patterns
// that follow it. The console receives the same value (VITE_QUVO_ADMIN_API_ORIGIN).

export const defaultApiOrigin = 'http://127.0.0.1:10337';

// The paths the console calls on its origin; /_health is covered by the host-wildcard patterns.
const originPaths = ['/admin/*', '/esports/*'];
const loopbackNames = ['127.0.0.1', 'localhost'];

/** The canonical origin (scheme, host, port; no trailing slash), or an error text. */
export function checkApiOrigin(text) {
  let url;
  try {
    url = new URL(text.trim());
  } catch {
    return { error: `admin API origin "${text}" is not an absolute URL` };
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') {
    return { error: `admin API origin "${text}" must use http or https` };
  }
  if (`${url.origin}/` !== url.href || url.origin !== text.trim().replace(/\/$/, '')) {
    return { error: `admin API origin "${text}" must be a bare origin: no user, path, query or fragment` };
  }
  return { origin: url.origin };
}

/** The origin's own patterns, first; a loopback origin also admits the other loopback name. */
export function originPatterns(origin) {
  const url = new URL(origin);
  const hosts = loopbackNames.includes(url.hostname) ? loopbackNames : [url.hostname];
  const port = url.port === '' ? '' : `:${url.port}`;
  return hosts.flatMap((host) => originPaths.map((pattern) => `${url.protocol}//${host}${port}${pattern}`));
}
