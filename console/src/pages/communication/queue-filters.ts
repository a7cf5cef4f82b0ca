// The queue's two filter copies (edited and applied) and its tab, as a small store the page,
// its URL and the order pages' hand-over all write to.
import { DEFAULT_FILTERS, initialFilters, shouldApplyQueryParam, type QueueTab } from './communication-rules';
import type { ConversationFilters } from './communication-types';

export interface QueueFilterState {
  draft: ConversationFilters;
  applied: ConversationFilters;
  tab: QueueTab;
  /** The URL's `q` last taken into the filters. */
  lastTakenQ: string;
}

export class QueueFilterStore {
  private state: QueueFilterState;
  private readonly listeners = new Set<() => void>();

  constructor(urlQ: string | null) {
    const initial = initialFilters(urlQ);
    this.state = { draft: initial, applied: initial, tab: 'ALL', lastTakenQ: initial.q };
  }

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getSnapshot = (): QueueFilterState => this.state;

  private set(patch: Partial<QueueFilterState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  edit(draft: ConversationFilters): void {
    this.set({ draft });
  }

  /** "查询": the edited copy applies, and the tab follows its type. */
  apply(): void {
    this.set({ applied: this.state.draft, tab: this.state.draft.type });
  }

  reset(): void {
    this.set({ draft: DEFAULT_FILTERS, applied: DEFAULT_FILTERS, tab: 'ALL' });
  }

  selectTab(tab: QueueTab): void {
    this.set({
      tab,
      draft: { ...this.state.draft, type: tab },
      applied: { ...this.state.applied, type: tab },
    });
  }

  /** The default filters narrowed to direct conversations, on the "主动" tab. */
  showDirect(): void {
    const direct: ConversationFilters = { ...DEFAULT_FILTERS, type: 'DIRECT' };
    this.set({ draft: direct, applied: direct, tab: 'DIRECT' });
  }

  /** True when the URL's new `q` replaced the search text (the selection is then cleared). */
  takeQuery(urlQ: string | null, draftOpen: boolean): boolean {
    if (!shouldApplyQueryParam({ urlQ, lastTaken: this.state.lastTakenQ, draftOpen })) return false;
    const q = (urlQ ?? '').trim();
    this.set({ draft: { ...this.state.draft, q }, applied: { ...this.state.applied, q }, lastTakenQ: q });
    return true;
  }
}
