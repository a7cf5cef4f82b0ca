// Short-lived access links of business files, cached per signed-in user and file so that
// thumbnails, the first review and the after-sales trail share one request per file.
import { orderOperations } from './orders-api';
import { getCurrentUser } from '@/session/session-store';

export interface FileAccessLink {
  url: string;
  expiresInSeconds: number;
  /** Local time (ms) after which the link is fetched again. */
  refreshAfter: number;
}

export interface LoadFileAccessLinkOptions {
  /** The cache's user part; the signed-in user's id by default. */
  scope?: string;
  forceRefresh?: boolean;
}

type Fetcher = (fileId: string) => Promise<{ url: string; expiresInSeconds: number }>;

const links = new Map<string, FileAccessLink>();
const running = new Map<string, Promise<FileAccessLink>>();
let fetcher: Fetcher = (fileId) => orderOperations.orderFileAccessUrl(fileId);
let clock: () => number = () => Date.now();

/** For tests: the server call and the clock. */
export function configureFileAccessLinks(next: { fetch?: Fetcher; now?: () => number }): void {
  if (next.fetch) fetcher = next.fetch;
  if (next.now) clock = next.now;
  links.clear();
  running.clear();
}

function currentScope(): string | undefined {
  const id = getCurrentUser()?.id;
  return id === undefined || id === null || id === '' ? undefined : String(id);
}

function cacheKey(scope: string | undefined, fileId: string): string | undefined {
  return scope === undefined ? undefined : `${scope}\u0000${fileId}`;
}

/** 10 % of the lifetime kept in reserve, at least 5 s and at most 30 s. */
export function refreshAfterFor(fetchedAt: number, expiresInSeconds: number): number {
  const lifetimeMs = Math.max(0, expiresInSeconds) * 1000;
  const marginMs = Math.min(30_000, Math.max(5_000, lifetimeMs * 0.1));
  return Math.max(fetchedAt, fetchedAt + lifetimeMs - marginMs);
}

/** The trimmed link when it is an http(s) URL without user info; otherwise an error to show. */
export function checkAccessUrl(raw: unknown): string {
  const text = typeof raw === 'string' ? raw.trim() : '';
  let parsed: URL;
  try {
    parsed = new URL(text);
  } catch {
    throw new Error('文件访问地址无效');
  }
  if ((parsed.protocol !== 'http:' && parsed.protocol !== 'https:') || parsed.username || parsed.password) {
    throw new Error('文件访问地址不安全');
  }
  return text;
}

export function peekFileAccessLink(fileId: string, scope = currentScope()): FileAccessLink | undefined {
  const key = cacheKey(scope, fileId);
  if (key === undefined) return undefined;
  const link = links.get(key);
  if (link && link.refreshAfter > clock()) return link;
  if (link) links.delete(key);
  return undefined;
}

export function forgetFileAccessLink(fileId: string, scope = currentScope()): void {
  const key = cacheKey(scope, fileId);
  if (key !== undefined) links.delete(key);
}

export function loadFileAccessLink(
  fileId: string,
  options: LoadFileAccessLinkOptions = {},
): Promise<FileAccessLink> {
  const scope = options.scope ?? currentScope();
  const key = cacheKey(scope, fileId);
  if (key !== undefined) {
    if (!options.forceRefresh) {
      const cached = peekFileAccessLink(fileId, scope);
      if (cached) return Promise.resolve(cached);
    }
    const shared = running.get(key);
    if (shared) return shared;
  }
  const fetch = (async () => {
    const fetchedAt = clock();
    const data = await fetcher(fileId);
    const url = checkAccessUrl(data?.url);
    const expiresInSeconds = Math.max(0, Number(data?.expiresInSeconds) || 0);
    const link = { url, expiresInSeconds, refreshAfter: refreshAfterFor(fetchedAt, expiresInSeconds) };
    if (key !== undefined) links.set(key, link);
    return link;
  })();
  if (key !== undefined) {
    running.set(key, fetch);
    const settle = () => {
      if (running.get(key) === fetch) running.delete(key);
    };
    fetch.then(settle, settle);
  }
  return fetch;
}
