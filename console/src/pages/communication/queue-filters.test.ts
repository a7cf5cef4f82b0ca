import { describe, expect, it } from 'vitest';
import { DEFAULT_FILTERS } from './communication-rules';
import { QueueFilterStore } from './queue-filters';

describe('QueueFilterStore', () => {
  it('starts from the URL query and applies only what "查询" confirms', () => {
    const store = new QueueFilterStore('  QV1  ');
    expect(store.getSnapshot()).toMatchObject({ applied: { ...DEFAULT_FILTERS, q: 'QV1' }, tab: 'ALL' });
    store.edit({ ...store.getSnapshot().draft, type: 'SUPPORT', unreadOnly: true });
    expect(store.getSnapshot().applied.type).toBe('ALL');
    store.apply();
    expect(store.getSnapshot()).toMatchObject({
      applied: { type: 'SUPPORT', unreadOnly: true, q: 'QV1' },
      tab: 'SUPPORT',
    });
    store.reset();
    expect(store.getSnapshot()).toMatchObject({
      draft: DEFAULT_FILTERS,
      applied: DEFAULT_FILTERS,
      tab: 'ALL',
    });
  });

  it('sets the type of both copies from the tab', () => {
    const store = new QueueFilterStore(null);
    store.edit({ ...DEFAULT_FILTERS, q: 'typed, not applied' });
    store.selectTab('DIRECT');
    expect(store.getSnapshot()).toMatchObject({
      tab: 'DIRECT',
      draft: { type: 'DIRECT', q: 'typed, not applied' },
      applied: { type: 'DIRECT', q: '' },
    });
  });

  it('takes a new URL query into both copies once, and never while a draft is open', () => {
    const store = new QueueFilterStore('QV1');
    expect(store.takeQuery('QV1', false)).toBe(false);
    expect(store.takeQuery('QV2', true)).toBe(false);
    expect(store.getSnapshot().applied.q).toBe('QV1');
    expect(store.takeQuery('QV2', false)).toBe(true);
    expect(store.getSnapshot()).toMatchObject({ draft: { q: 'QV2' }, applied: { q: 'QV2' } });
    expect(store.takeQuery('QV2', false)).toBe(false);
  });
});
