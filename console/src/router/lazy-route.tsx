// A page module loaded on first use. One load is shared by every request; a failed load
// is forgotten so that the next visit (or preload) tries the download again, which
// React's own lazy() would not do: it keeps the rejection for the life of the page.
import { use, type ComponentType } from 'react';

export interface LazyRoute {
  component: ComponentType;
  preload: () => Promise<void>;
}

export function lazyRoute(loader: () => Promise<ComponentType>): LazyRoute {
  let shared: Promise<ComponentType> | null = null;
  let loaded: ComponentType | null = null;

  const load = (): Promise<ComponentType> => {
    if (shared) return shared;
    const attempt = loader().then(
      (page) => {
        loaded = page;
        return page;
      },
      (error: unknown) => {
        if (shared === attempt) shared = null;
        throw error;
      },
    );
    shared = attempt;
    return attempt;
  };

  function LazyPage() {
    // Once loaded, render without suspending again.
    const Page = loaded ?? use(load());
    return <Page />;
  }

  return {
    component: LazyPage,
    preload: () => load().then(() => undefined),
  };
}
