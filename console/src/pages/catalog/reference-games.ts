// The reference games of a catalogue editor (the first 100) and the attribute options of
// every one of their trees, in game order; a tree not yet loaded contributes nothing.
import { useCallback, useMemo } from 'react';
import { useQueries, useQuery } from '@tanstack/react-query';
import { catalogGames, catalogKeys, type AttributeTree } from './catalog-api';
import { flattenAttributeOptions, type AttributeOption } from './types';

/** `tag` names the page's own game-list query under ["catalog-games"]. */
export function useReferenceGames(tag: string) {
  const games = useQuery({
    queryKey: [...catalogKeys.games, tag],
    queryFn: ({ signal }) => catalogGames.list({ page: 1, pageSize: 100 }, signal),
  });
  const gameList = useMemo(() => games.data?.items ?? [], [games.data]);
  // Options are rebuilt only when a tree reply changes (the cache keeps unchanged ones).
  const combine = useCallback(
    (results: { data?: AttributeTree }[]) => {
      const out: AttributeOption[] = [];
      results.forEach((result, i) => {
        const game = gameList[i];
        if (result.data && game)
          out.push(...flattenAttributeOptions(result.data.nodes, game.documentId, game.name));
      });
      return out;
    },
    [gameList],
  );
  const options = useQueries({
    queries: gameList.map((game) => ({
      queryKey: catalogKeys.tree(game.documentId),
      queryFn: ({ signal }: { signal: AbortSignal }) => catalogGames.tree(game.documentId, signal),
    })),
    combine,
  });
  return { games: gameList, options };
}
