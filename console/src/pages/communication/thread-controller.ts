// The selected conversation's thread as a small state machine: one gap-free copy of the
// messages from pages, realtime and catch-up; the read position; one pending send; the ready
// attachments. Every asynchronous result checks the active key and generation it started
// with, so a reply of an earlier conversation never lands in a later one.
import { isAbort, isApiError, newIdempotencyKey } from '@/api/client';
import type { ReconcileDetail, ReconcileReason } from '@/realtime/client';
import type { RealtimeEnvelope } from '@/realtime/protocol';
import type { DirectConversationDraft } from '@/pages/orders/direct-conversation';
import { attachmentMaxCount, validateCommunicationAttachment } from './attachment-rules';
import { directFirstMessageText } from './communication-rules';
import type {
  CommunicationCapabilities,
  Conversation,
  ConversationMessage,
  DirectMessageResult,
  MessageAttachment,
  MessagePage,
} from './communication-types';
import type { SendMessageBody } from './communication-api';
import {
  contiguousSequence,
  conversationSwitchBlockReason,
  joinMessageLists,
  mergeConversationState,
  mergeMessageLists,
  needsResync,
  newLiveMessages,
  readTargetSequence,
  sameDrawnMessage,
  syncBackoffDelay,
  uploadStillApplies,
  type PendingSendStatus,
} from './thread-model';

export interface PendingSend {
  clientMessageId: string;
  conversationId: string;
  directDraft?: DirectConversationDraft;
  generation: number;
  idempotencyKey: string;
  text?: string;
  attachmentFileIds: string[];
  status: PendingSendStatus;
  error?: string;
}

export interface ThreadSnapshot {
  activeKey: string | null;
  selectedId: string | null;
  draftId: string | null;
  draft: DirectConversationDraft | null;
  generation: number;
  serverMessages: readonly ConversationMessage[];
  liveMessages: readonly ConversationMessage[];
  displayed: readonly ConversationMessage[];
  syncedSequence: number;
  baseline: boolean;
  gap: boolean;
  readTarget: number;
  readReported: number;
  pendingSend: PendingSend | null;
  readyAttachments: readonly MessageAttachment[];
  uploading: number;
  text: string;
  scrollToEnd: boolean;
  lastScrolledKey: string | null;
}

export interface ThreadApi {
  fetchMessagesAfter(
    id: string,
    sequence: number,
    signal: AbortSignal,
  ): Promise<{ latestSequence: number; messages: ConversationMessage[] }>;
  getConversation(id: string, signal: AbortSignal): Promise<Conversation>;
  sendMessage(id: string, body: SendMessageBody, idempotencyKey: string): Promise<ConversationMessage>;
  sendDirectConversationMessage(
    body: { targetBusinessId: string; subject?: string } & SendMessageBody,
    idempotencyKey: string,
  ): Promise<DirectMessageResult>;
  markConversationRead(
    id: string,
    readSequence: number,
    idempotencyKey: string,
    signal: AbortSignal,
  ): Promise<{ readSequence: number }>;
  deleteCommunicationAttachment(documentId: string): Promise<void>;
  uploadCommunicationAttachment(file: File): Promise<MessageAttachment>;
}

/** The request cache, as far as the thread touches it. */
export interface ThreadCache {
  getDetail(id: string): Conversation | undefined;
  setDetail(id: string, detail: Conversation): void;
  invalidateQueues(conversationId?: string): void;
  invalidateCapabilities(): void;
  /** Drops the detail and message queries and re-reads the queue. */
  removeConversation(id: string): void;
}

export interface ThreadView {
  documentVisible(): boolean;
  nearBottom(): boolean;
}

export interface ThreadNotices {
  error(text: string): void;
  warning(text: string): void;
  success(text: string): void;
}

export interface ThreadTimers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export interface ThreadDeps {
  api: ThreadApi;
  cache: ThreadCache;
  view: ThreadView;
  notices: ThreadNotices;
  timers?: ThreadTimers;
  random?: () => number;
  newId?: () => string;
  microtask?: (callback: () => void) => void;
}

export interface ThreadContext {
  canRead: boolean;
  canSend: boolean;
  disabled: boolean;
  capabilities: CommunicationCapabilities | undefined;
}

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message !== '' ? error.message : fallback;

const forbiddenOrGone = (error: unknown) =>
  isApiError(error) && (error.status === 403 || error.status === 404);

const emptyThread = {
  serverMessages: [] as readonly ConversationMessage[],
  liveMessages: [] as readonly ConversationMessage[],
  displayed: [] as readonly ConversationMessage[],
  syncedSequence: 0,
  baseline: false,
  gap: false,
  readTarget: 0,
  readReported: 0,
  pendingSend: null,
  readyAttachments: [] as readonly MessageAttachment[],
  text: '',
  scrollToEnd: false,
  lastScrolledKey: null,
};

export class ThreadController {
  private state: ThreadSnapshot = {
    ...emptyThread,
    activeKey: null,
    selectedId: null,
    draftId: null,
    draft: null,
    generation: 0,
    uploading: 0,
  };
  private readonly listeners = new Set<() => void>();
  private mounted = false;
  private context: ThreadContext = {
    canRead: false,
    canSend: false,
    disabled: false,
    capabilities: undefined,
  };
  private catchUp: { controller: AbortController; generation: number } | null = null;
  private catchUpTimer: unknown = null;
  private catchUpFailures = 0;
  private readRequest: { controller: AbortController } | null = null;
  private readTimer: unknown = null;
  private readFailures = 0;
  private readonly timers: ThreadTimers;
  private readonly random: () => number;
  private readonly newId: () => string;
  private readonly microtask: (callback: () => void) => void;
  // The messages of the pages past the two newest, oldest first, as last built: a refetch after a
  // new message brings a new newest page and a new page below it, and keeps the rest as they were.
  private older: { pages: readonly MessagePage[]; messages: readonly ConversationMessage[] } = {
    pages: [],
    messages: [],
  };

  constructor(private readonly deps: ThreadDeps) {
    this.timers = deps.timers ?? {
      setTimeout: (callback, ms) => setTimeout(callback, ms),
      clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    };
    this.random = deps.random ?? Math.random;
    this.newId = deps.newId ?? newIdempotencyKey;
    this.microtask = deps.microtask ?? ((callback) => queueMicrotask(callback));
  }

  // ---- store ----------------------------------------------------------------------------------

  readonly subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  readonly getSnapshot = (): ThreadSnapshot => this.state;

  private set(patch: Partial<ThreadSnapshot>): void {
    const next = { ...this.state, ...patch };
    if (patch.serverMessages !== undefined || patch.liveMessages !== undefined) {
      const merged = mergeMessageLists(next.serverMessages, next.liveMessages, false);
      // A refetch that brings what is shown already leaves the thread as it is drawn.
      const shown = this.state.displayed;
      const same =
        merged.messages.length === shown.length &&
        merged.messages.every((m, i) => {
          const old = shown[i];
          return old !== undefined && sameDrawnMessage(m, old);
        });
      next.displayed = same ? shown : merged.messages;
      if (merged.conflict) next.gap = true;
    }
    this.state = next;
    for (const listener of [...this.listeners]) listener();
  }

  private activeConversationId(): string | null {
    return this.state.draftId === null ? this.state.selectedId : null;
  }

  private isCurrent(key: string | null, generation: number): boolean {
    return this.mounted && this.state.activeKey === key && this.state.generation === generation;
  }

  setContext(context: ThreadContext): void {
    const lostSending = this.context.canSend && !context.canSend;
    this.context = context;
    if (lostSending) {
      const pending = this.state.pendingSend;
      const failed = pending?.status === 'FAILED' ? pending : null;
      this.deleteSilently([
        ...this.state.readyAttachments.map((a) => a.documentId),
        ...(failed?.attachmentFileIds ?? []),
      ]);
      this.set({ readyAttachments: [], ...(failed ? { pendingSend: null } : {}) });
    }
  }

  mount(): void {
    this.mounted = true;
  }

  unmount(): void {
    const pending = this.state.pendingSend;
    this.deleteSilently([
      ...this.state.readyAttachments.map((a) => a.documentId),
      ...(pending?.status === 'FAILED' ? pending.attachmentFileIds : []),
    ]);
    this.abortRequests();
    this.cancelTimers();
    this.mounted = false;
    this.set({
      ...emptyThread,
      activeKey: null,
      selectedId: null,
      draftId: null,
      generation: this.state.generation + 1,
    });
  }

  setDraft(draft: DirectConversationDraft | null): void {
    this.set({ draft });
  }

  setText(text: string): void {
    this.set({ text });
  }

  // ---- switching ------------------------------------------------------------------------------

  /** False when a pending send holds the operator in the current conversation. */
  switchConversation(conversationId: string | null, draftId: string | null = null, force = false): boolean {
    const key = draftId ?? conversationId;
    if (key === this.state.activeKey) return true;
    const pending = this.state.pendingSend;
    if (!force) {
      const reason = conversationSwitchBlockReason(pending?.status);
      if (reason) {
        this.deps.notices.warning(reason);
        return false;
      }
    }
    const ready = this.state.readyAttachments.map((a) => a.documentId);
    if (pending?.status === 'FAILED') this.deleteSilently([...pending.attachmentFileIds, ...ready]);
    else if (pending?.status !== 'SENDING') this.deleteSilently(ready);
    this.abortRequests();
    this.cancelTimers();
    this.catchUpFailures = 0;
    this.readFailures = 0;
    this.set({
      ...emptyThread,
      activeKey: key,
      selectedId: draftId === null ? conversationId : null,
      draftId,
      generation: this.state.generation + 1,
    });
    return true;
  }

  /** A conversation that answered 403 or 404: out of the view, even while a send runs. */
  forget(conversationId: string): void {
    if (this.state.selectedId === conversationId) this.switchConversation(null, null, true);
    this.deps.cache.removeConversation(conversationId);
  }

  private abortRequests(): void {
    this.catchUp?.controller.abort();
    this.catchUp = null;
    this.readRequest?.controller.abort();
    this.readRequest = null;
  }

  private cancelTimers(): void {
    if (this.catchUpTimer !== null) this.timers.clearTimeout(this.catchUpTimer);
    if (this.readTimer !== null) this.timers.clearTimeout(this.readTimer);
    this.catchUpTimer = null;
    this.readTimer = null;
  }

  private deleteSilently(documentIds: readonly string[]): void {
    // Best effort: a file a stored message already holds is refused by the server, and that is fine.
    for (const id of documentIds) void this.deps.api.deleteCommunicationAttachment(id).catch(() => undefined);
  }

  // ---- server pages ---------------------------------------------------------------------------

  private olderMessages(pages: readonly MessagePage[]): readonly ConversationMessage[] {
    const kept = this.older;
    if (pages.length !== kept.pages.length || pages.some((page, i) => page !== kept.pages[i]))
      this.older = { pages, messages: [...pages].reverse().flatMap((p) => p.items ?? []) };
    return this.older.messages;
  }

  /** The message query's pages, newest first, for one conversation. */
  setServerPages(conversationId: string, pages: readonly MessagePage[] | undefined): void {
    if (conversationId !== this.activeConversationId() || !pages || pages.length === 0) return;
    const serverMessages = joinMessageLists(
      this.olderMessages(pages.slice(2)),
      joinMessageLists(pages[1]?.items ?? [], pages[0]?.items ?? []),
    );
    const liveMessages = newLiveMessages(serverMessages, this.state.liveMessages);
    const latest = pages[0]?.latestSequence;
    const patch: Partial<ThreadSnapshot> = { serverMessages, liveMessages };
    let gap = false;
    if (!this.state.baseline) {
      if (typeof latest === 'number') {
        patch.baseline = true;
        patch.syncedSequence = latest;
      }
      this.set(patch);
    } else {
      this.set(patch);
      const synced = contiguousSequence(this.state.syncedSequence, this.state.displayed);
      gap = typeof latest === 'number' && latest > synced;
      this.set({ syncedSequence: synced, ...(gap ? { gap: true } : {}) });
    }
    if (this.state.gap) this.compensateMessages(false);
  }

  private mergeIntoThread(
    messages: readonly ConversationMessage[],
    forceScroll: boolean,
    replace: boolean,
  ): boolean {
    const scroll = forceScroll || (this.deps.view.documentVisible() && this.deps.view.nearBottom());
    const live = mergeMessageLists(this.state.liveMessages, messages, replace);
    const againstServer = mergeMessageLists(this.state.serverMessages, live.messages, false);
    const liveMessages = newLiveMessages(this.state.serverMessages, live.messages);
    this.set({ liveMessages, ...(scroll ? { scrollToEnd: true } : {}) });
    this.set({ syncedSequence: contiguousSequence(this.state.syncedSequence, this.state.displayed) });
    return live.conflict || againstServer.conflict;
  }

  // ---- realtime -------------------------------------------------------------------------------

  onRealtimeEvent(event: RealtimeEnvelope): void {
    const active = this.activeConversationId();
    if (active === null) return;
    if (event.eventType === 'message.created') {
      const message = event.data.message as unknown as ConversationMessage;
      if (message.conversationId !== active) return;
      const baselineWasSet = this.state.baseline;
      const syncedSequence = this.state.syncedSequence;
      const conflict = this.mergeIntoThread([message], false, false);
      if (this.state.pendingSend?.clientMessageId === message.clientMessageId)
        this.set({ pendingSend: null });
      if (needsResync({ baselineWasSet, conflict, sequence: message.sequence, syncedSequence })) {
        this.set({ gap: true });
        this.compensateMessages(false);
      }
    } else if (event.eventType === 'conversation.updated') {
      if (event.data.id !== active) return;
      if (!this.state.baseline || event.data.latestSequence > this.state.syncedSequence) {
        this.set({ gap: true });
        this.compensateMessages(false);
      }
    }
  }

  onReconcile(reason: ReconcileReason, detail?: ReconcileDetail): void {
    const active = this.activeConversationId();
    if (detail?.conversationId && detail.conversationId !== active) return;
    if (!detail?.conversationId) this.deps.cache.invalidateCapabilities();
    if (reason === 'SYNC_REQUIRED') {
      this.catchUp?.controller.abort();
      this.catchUp = null;
      this.readRequest?.controller.abort();
      this.readRequest = null;
      this.set({ gap: false });
      return;
    }
    if (reason !== 'MODULE_DISABLED' && active !== null) {
      this.set({ gap: true });
      this.compensateMessages(false);
    }
  }

  // ---- catch-up -------------------------------------------------------------------------------

  compensateMessages(force: boolean): void {
    if (!this.mounted) return;
    const id = this.activeConversationId();
    if (id === null || !this.state.baseline || this.catchUp !== null) {
      this.set({ gap: true });
      return;
    }
    if (this.catchUpTimer !== null) {
      if (!force) {
        this.set({ gap: true });
        return;
      }
      this.timers.clearTimeout(this.catchUpTimer);
      this.catchUpTimer = null;
    }
    void this.runCatchUp(id);
  }

  private async runCatchUp(id: string): Promise<void> {
    const key = this.state.activeKey;
    const generation = this.state.generation;
    const record = { controller: new AbortController(), generation };
    this.catchUp = record;
    const { signal } = record.controller;
    try {
      do {
        this.set({ gap: false });
        const start = this.state.syncedSequence;
        const [page, detail] = await Promise.all([
          this.deps.api.fetchMessagesAfter(id, start, signal),
          this.deps.api.getConversation(id, signal),
        ]);
        if (signal.aborted || !this.isCurrent(key, generation)) return;
        this.mergeIntoThread(page.messages, false, true);
        const stored = mergeConversationState(this.deps.cache.getDetail(id), detail);
        this.deps.cache.setDetail(id, stored);
        const synced = contiguousSequence(this.state.syncedSequence, this.state.displayed);
        const latest = Math.max(stored.latestSequence ?? 0, page.latestSequence ?? 0);
        this.set({ syncedSequence: synced, ...(latest > synced ? { gap: true } : {}) });
        if (this.state.gap && synced === start) throw new Error('消息补偿未能填补 sequence 缺口');
      } while (this.state.gap);
      this.catchUpFailures = 0;
      this.deps.cache.invalidateQueues(id);
    } catch (error) {
      if (signal.aborted || isAbort(error) || !this.isCurrent(key, generation)) return;
      if (forbiddenOrGone(error)) {
        this.set({ gap: false });
        this.forget(id);
        return;
      }
      if (this.catchUpFailures === 0)
        this.deps.notices.error(messageOf(error, '消息断线补偿失败，将自动重试'));
      if (this.catchUpTimer === null) {
        const delay = syncBackoffDelay(this.catchUpFailures, this.random());
        this.catchUpTimer = this.timers.setTimeout(() => {
          this.catchUpTimer = null;
          if (this.isCurrent(key, generation)) this.compensateMessages(false);
        }, delay);
      }
      this.catchUpFailures += 1;
    } finally {
      if (this.catchUp === record) this.catchUp = null;
      if (this.isCurrent(key, generation) && this.state.gap && this.catchUpTimer === null)
        this.microtask(() => this.compensateMessages(false));
    }
  }

  // ---- read position --------------------------------------------------------------------------

  detailLoaded(id: string, detail: Conversation): void {
    if (id !== this.activeConversationId()) return;
    const read = typeof detail.readSequence === 'number' ? detail.readSequence : 0;
    if (read > this.state.readReported) this.set({ readReported: read });
    this.evaluateReadTarget();
  }

  evaluateReadTarget(): void {
    const candidate = readTargetSequence({
      documentHidden: !this.deps.view.documentVisible(),
      nearBottom: this.deps.view.nearBottom(),
      lastDisplayedSequence: this.state.displayed.at(-1)?.sequence,
      syncedSequence: this.state.syncedSequence,
    });
    if (candidate > this.state.readTarget) this.set({ readTarget: candidate });
    this.reportReadPosition();
  }

  private reportReadPosition(): void {
    const id = this.activeConversationId();
    if (
      !this.mounted ||
      !this.deps.view.documentVisible() ||
      this.readRequest !== null ||
      this.readTimer !== null ||
      !this.context.canRead ||
      id === null ||
      this.context.disabled ||
      this.state.readTarget <= this.state.readReported
    )
      return;
    void this.runReadReport(id, this.state.readTarget);
  }

  private async runReadReport(id: string, target: number): Promise<void> {
    const key = this.state.activeKey;
    const generation = this.state.generation;
    const record = { controller: new AbortController() };
    this.readRequest = record;
    try {
      const reply = await this.deps.api.markConversationRead(
        id,
        target,
        this.newId(),
        record.controller.signal,
      );
      if (!this.isCurrent(key, generation)) return;
      const read = Math.max(this.state.readReported, reply.readSequence);
      this.readFailures = 0;
      this.set({ readReported: read });
      const cached = this.deps.cache.getDetail(id);
      if (cached) {
        const readSequence = Math.max(cached.readSequence ?? 0, read);
        this.deps.cache.setDetail(id, {
          ...cached,
          readSequence,
          unreadCount: Math.max(0, (cached.latestSequence ?? 0) - readSequence),
        });
      }
      this.deps.cache.invalidateQueues();
    } catch (error) {
      if (record.controller.signal.aborted || isAbort(error) || !this.isCurrent(key, generation)) return;
      if (forbiddenOrGone(error)) {
        this.forget(id);
        return;
      }
      if (this.readFailures === 0) this.deps.notices.error('更新会话已读位置失败，将自动重试');
      const delay = syncBackoffDelay(this.readFailures, this.random());
      this.readFailures += 1;
      this.readTimer = this.timers.setTimeout(() => {
        this.readTimer = null;
        if (this.isCurrent(key, generation)) this.evaluateReadTarget();
      }, delay);
    } finally {
      if (this.readRequest === record) this.readRequest = null;
      // Only a target that moved while the request ran is worth another one; a server that
      // answers below what it was asked would otherwise be asked again without end.
      if (
        this.isCurrent(key, generation) &&
        this.state.readTarget > this.state.readReported &&
        this.state.readTarget > target &&
        this.readTimer === null
      )
        this.microtask(() => this.evaluateReadTarget());
    }
  }

  // ---- scrolling ------------------------------------------------------------------------------

  markScrolled(): void {
    this.set({ scrollToEnd: false, lastScrolledKey: this.state.activeKey });
  }

  // ---- composer -------------------------------------------------------------------------------

  submit(): void {
    const { activeKey, pendingSend, readyAttachments } = this.state;
    const text = this.state.text.trim();
    if (!this.context.canSend || activeKey === null || pendingSend !== null) return;
    if (text === '' && readyAttachments.length === 0) return;
    const draft =
      this.state.draftId !== null && this.state.draft?.draftId === this.state.draftId
        ? this.state.draft
        : null;
    if (this.state.draftId !== null && draft === null) return;
    const pending: PendingSend = {
      clientMessageId: `admin:${this.newId()}`,
      conversationId: activeKey,
      ...(draft ? { directDraft: draft } : {}),
      generation: this.state.generation,
      idempotencyKey: this.newId(),
      ...(text !== '' ? { text } : {}),
      attachmentFileIds: readyAttachments.map((a) => a.documentId),
      status: 'SENDING',
    };
    this.set({ pendingSend: pending, readyAttachments: [], text: '', scrollToEnd: true });
    void this.send(pending);
  }

  retrySend(): void {
    const pending = this.state.pendingSend;
    if (pending?.status !== 'FAILED') return;
    const again: PendingSend = { ...pending, status: 'SENDING' };
    delete again.error;
    this.set({ pendingSend: again });
    void this.send(again);
  }

  discardSend(): void {
    const pending = this.state.pendingSend;
    if (pending?.status !== 'FAILED') return;
    this.deleteSilently(pending.attachmentFileIds);
    this.set({ pendingSend: null });
  }

  private async send(pending: PendingSend): Promise<void> {
    const body: SendMessageBody = {
      clientMessageId: pending.clientMessageId,
      ...(pending.text !== undefined ? { text: pending.text } : {}),
      attachmentFileIds: pending.attachmentFileIds,
    };
    const current = () => this.isCurrent(pending.conversationId, pending.generation);
    try {
      if (pending.directDraft) {
        const draft = pending.directDraft;
        const result = await this.deps.api.sendDirectConversationMessage(
          { targetBusinessId: draft.targetBusinessId, subject: draft.subject, ...body },
          pending.idempotencyKey,
        );
        const conversationId = result.conversation.id;
        this.deps.cache.invalidateQueues(conversationId);
        this.deps.cache.setDetail(conversationId, result.conversation);
        if (this.state.draft?.draftId === draft.draftId) this.set({ draft: null });
        const text = directFirstMessageText(result.meta);
        if (!current()) {
          this.deps.notices.success(text);
          return;
        }
        this.set({ pendingSend: null });
        this.switchConversation(conversationId, null, true);
        this.set({ baseline: true, syncedSequence: result.message.sequence });
        this.mergeIntoThread([result.message], true, true);
        this.raiseReported(result.message.sequence);
        this.deps.notices.success(text);
        return;
      }
      const message = await this.deps.api.sendMessage(pending.conversationId, body, pending.idempotencyKey);
      this.deps.cache.invalidateQueues(pending.conversationId);
      if (!current()) return;
      this.mergeIntoThread([message], true, true);
      this.raiseReported(message.sequence);
      if (this.state.pendingSend?.clientMessageId === pending.clientMessageId)
        this.set({ pendingSend: null });
    } catch (error) {
      if (!current()) {
        this.deleteSilently(pending.attachmentFileIds);
        return;
      }
      if (this.state.pendingSend?.clientMessageId !== pending.clientMessageId) return;
      const text = messageOf(error, '消息发送失败');
      this.set({ pendingSend: { ...pending, status: 'FAILED', error: text } });
      this.deps.notices.error(`${text}；可使用原幂等标识重试`);
    }
  }

  private raiseReported(sequence: number): void {
    this.set({ readReported: Math.max(this.state.readReported, sequence) });
  }

  // ---- attachments ----------------------------------------------------------------------------

  chooseFile(file: File): void {
    if (!this.context.canSend) return;
    const refusal = validateCommunicationAttachment(
      file,
      this.context.capabilities,
      this.state.readyAttachments,
    );
    if (refusal) {
      this.deps.notices.error(refusal);
      return;
    }
    void this.upload(file);
  }

  private async upload(file: File): Promise<void> {
    const started = { key: this.state.activeKey, generation: this.state.generation };
    this.set({ uploading: this.state.uploading + 1 });
    const applies = () =>
      uploadStillApplies(
        {
          mounted: this.mounted,
          canSend: this.context.canSend,
          activeKey: this.state.activeKey,
          generation: this.state.generation,
        },
        started,
      );
    try {
      const attachment = await this.deps.api.uploadCommunicationAttachment(file);
      const maxCount = attachmentMaxCount(this.context.capabilities);
      const passed = attachment.validationStatus === 'PASSED';
      if (!applies() || !passed || this.state.readyAttachments.length >= maxCount) {
        this.deleteSilently([attachment.documentId]);
        if (applies() && !passed) this.deps.notices.error('附件尚未通过安全校验，请重新选择');
        return;
      }
      this.set({ readyAttachments: [...this.state.readyAttachments, attachment] });
    } catch (error) {
      if (this.isCurrent(started.key, started.generation))
        this.deps.notices.error(messageOf(error, '聊天附件上传失败'));
    } finally {
      this.set({ uploading: Math.max(0, this.state.uploading - 1) });
    }
  }

  async removeReadyAttachment(documentId: string): Promise<void> {
    try {
      await this.deps.api.deleteCommunicationAttachment(documentId);
      this.set({ readyAttachments: this.state.readyAttachments.filter((a) => a.documentId !== documentId) });
    } catch {
      this.deps.notices.error('临时附件删除失败');
    }
  }
}
