import { describe, expect, it, vi } from 'vitest';
import { Component, Suspense, type ComponentType, type ReactNode } from 'react';
import { act, render, screen, type RenderResult } from '@testing-library/react';
import { lazyRoute } from './lazy-route';

class CatchError extends Component<{ children: ReactNode }, { error: Error | null }> {
  override state = { error: null as Error | null };
  static getDerivedStateFromError(error: Error) {
    return { error };
  }
  override render() {
    return this.state.error ? <p>failed: {this.state.error.message}</p> : this.props.children;
  }
}

function Page() {
  return <p>page body</p>;
}

// Suspended renders only resume inside an async act.
async function visit(Lazy: ComponentType): Promise<RenderResult> {
  let result!: RenderResult;
  await act(async () => {
    result = render(
      <CatchError>
        <Suspense fallback={<p>loading</p>}>
          <Lazy />
        </Suspense>
      </CatchError>,
    );
  });
  return result;
}

describe('lazyRoute', () => {
  it('retries a failed module load on the next visit', async () => {
    let online = false;
    const loader = vi.fn(() => (online ? Promise.resolve(Page) : Promise.reject(new Error('chunk missing'))));
    const route = lazyRoute(loader);

    const first = await visit(route.component);
    expect(await screen.findByText('failed: chunk missing')).toBeInTheDocument();
    first.unmount();

    online = true;
    await visit(route.component);
    expect(await screen.findByText('page body')).toBeInTheDocument();
  });

  it('shares one load between concurrent requests and keeps it once loaded', async () => {
    let resolve!: (page: typeof Page) => void;
    const loader = vi.fn(() => new Promise<typeof Page>((done) => (resolve = done)));
    const route = lazyRoute(loader);

    const preloads = Promise.all([route.preload(), route.preload()]);
    await visit(route.component);
    expect(screen.getByText('loading')).toBeInTheDocument();
    await act(async () => {
      resolve(Page);
      await preloads;
    });
    expect(await screen.findByText('page body')).toBeInTheDocument();
    await route.preload();
    expect(loader).toHaveBeenCalledTimes(1);
  });

  it('lets a failed preload be retried by the visit', async () => {
    const loader = vi
      .fn<() => Promise<typeof Page>>()
      .mockRejectedValueOnce(new Error('offline'))
      .mockResolvedValue(Page);
    const route = lazyRoute(loader);
    await expect(route.preload()).rejects.toThrow('offline');
    await visit(route.component);
    expect(await screen.findByText('page body')).toBeInTheDocument();
  });
});
