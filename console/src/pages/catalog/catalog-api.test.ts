import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { json, startScriptedServer, type ScriptedServer } from '@/api/testing/scripted-server';
import { ApiError } from '@/api/client';
import { findCatalogGame } from './catalog-api';

let server: ScriptedServer;
let stop: () => void;
beforeEach(() => {
  ({ server, stop } = startScriptedServer());
  server.session.setSession({ token: 'token-1', user: { id: 1 } });
});
afterEach(() => stop());

/** A game list of `pages` pages whose last page holds `lastId`. */
function serveGames(pageCount: number, lastId?: string) {
  server.handle((request) => {
    const page = Number(request.url.searchParams.get('page'));
    const items = lastId && page === pageCount ? [{ documentId: 'other' }, { documentId: lastId }] : [];
    return json({ data: items, meta: { page, pageSize: 100, pageCount, total: items.length } });
  });
}

describe('findCatalogGame', () => {
  it.each([
    { name: 'found on page 2 of 2', pageCount: 2, lastId: 'g-2', wanted: 'g-2', requests: 2 },
    { name: 'unknown after every page', pageCount: 3, lastId: 'g-2', wanted: 'nope', requests: 3 },
    { name: 'an empty list', pageCount: 0, lastId: undefined, wanted: 'g-1', requests: 1 },
  ])('$name', async ({ pageCount, lastId, wanted, requests }) => {
    serveGames(pageCount, lastId);
    const result = findCatalogGame(wanted);
    if (wanted === lastId) {
      await expect(result).resolves.toMatchObject({ documentId: wanted });
    } else {
      const error: unknown = await result.catch((e: unknown) => e);
      expect(error).toBeInstanceOf(ApiError);
      expect(error).toMatchObject({
        status: 404,
        code: 'CATALOG_GAME_NOT_FOUND',
        message: '游戏商品不存在或已不可访问',
      });
    }
    expect(
      server.requests.map((r) => `${r.url.searchParams.get('page')}/${r.url.searchParams.get('pageSize')}`),
    ).toEqual(Array.from({ length: requests }, (_, i) => `${i + 1}/100`));
  });
});
