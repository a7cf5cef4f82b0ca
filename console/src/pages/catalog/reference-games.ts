// The reference games of a catalogue editor (the first 100) and the attribute options of
// every one of their trees, in game order; a tree not yet loaded contributes nothing.
import { useCallback, useMemo } from 'react';
import { useQueries, useQuery } from '@tanstack/react-query';
import { catalogGames, catalogKeys, type AttributeTree, type CatalogGame } from './catalog-api';
import { flattenAttributeOptions, type AttributeOption } from './types';

/** The first 100 games; `tag` names the page's own game-list query under ["catalog-games"]. */
export function useReferenceGameList(tag: string): CatalogGame[] {
  const games = useQuery({
    queryKey: [...catalogKeys.games, tag],
    queryFn: ({ signal }) => catalogGames.list({ page: 1, pageSize: 100 }, signal),
  });
  return useMemo(() => games.data?.items ?? [], [games.data]);
}

// A tree's options, worked out once per reply: every arriving tree combines all of them again.
const flattened = new WeakMap<AttributeTree, Map<string, AttributeOption[]>>();
function treeOptions(tree: AttributeTree, game: CatalogGame): AttributeOption[] {
  let byGame = flattened.get(tree);
  if (!byGame) {
    byGame = new Map();
    flattened.set(tree, byGame);
  }
  const key = `${game.documentId}\u0000${game.name}`;
  let options = byGame.get(key);
  if (!options) {
    options = flattenAttributeOptions(tree.nodes, game.documentId, game.name);
    byGame.set(key, options);
  }
  return options;
}

/**
 * The options of the games' trees, one tree query per game. A component that uses it draws
 * again as each tree arrives, so it belongs to the part that shows the options.
 */
export function useReferenceOptions(games: readonly CatalogGame[]): AttributeOption[] {
  const combine = useCallback(
    (results: { data?: AttributeTree }[]) => {
      const out: AttributeOption[] = [];
      results.forEach((result, i) => {
        const game = games[i];
        if (result.data && game) out.push(...treeOptions(result.data, game));
      });
      return out;
    },
    [games],
  );
  return useQueries({
    queries: games.map((game) => ({
      queryKey: catalogKeys.tree(game.documentId),
      queryFn: ({ signal }: { signal: AbortSignal }) => catalogGames.tree(game.documentId, signal),
    })),
    combine,
  });
}

/** `tag` names the page's own game-list query under ["catalog-games"]. */
export function useReferenceGames(tag: string) {
  const games = useReferenceGameList(tag);
  const options = useReferenceOptions(games);
  return { games, options };
}
