// The communication centre: the queue with its filters, the selected conversation with its
// thread and composer, the context board, and the transfer, close and new-conversation dialogs.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useInfiniteQuery, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useLocation, useNavigate, useSearchParams } from 'react-router';
import { isApiError } from '@/api/client';
import { useStableCallback } from '@/lib/use-stable-callback';
import { adminDisplayName } from '@/app-shell/display-name';
import { dictionaryLabel, useDictionary } from '@/dictionaries';
import { messageBus } from '@/messages/message-bus';
import { orderDetailPath } from '@/pages/orders/order-statuses';
import { parseDirectConversationDraft } from '@/pages/orders/direct-conversation';
import { WILDCARD_PERMISSION, usePermissions } from '@/permissions/permission-store';
import { fetchCommunicationCapabilities } from '@/realtime/communication-calls';
import { useAdminSession } from '@/session/session-store';
import { attachmentAddress, openAttachmentUrl } from './attachment-open';
import { isInlineMedia } from './attachment-rules';
import { CommunicationHeader } from './CommunicationHeader';
import { CommunicationMediaPreviewDialog, type MediaPreview } from './CommunicationMediaPreviewDialog';
import { communicationApi, communicationKeys, invalidateCommunicationQueues } from './communication-api';
import {
  PERMISSION_ASSIGN,
  PERMISSION_READ,
  PERMISSION_REPLY,
  PERMISSION_USER_READ,
  accessModeOf,
  buildDraftConversation,
  canCloseConversation,
  canReplyToConversation,
  canTransferConversation,
  mergeConversationPages,
  tabShowsDraft,
  visibleConversations,
  type ConversationAction,
  type QueueTab,
} from './communication-rules';
import type {
  CommunicationCapabilities,
  Conversation,
  ConversationFilters,
  MessageAttachment,
} from './communication-types';
import { ConversationActionDialog } from './ConversationActionDialog';
import { ConversationContextBoard } from './ConversationContextBoard';
import { ConversationFilterBar } from './ConversationFilterBar';
import { ConversationPanel } from './ConversationPanel';
import { ConversationQueueList } from './ConversationQueueList';
import { NewDirectConversationDialog } from './NewDirectConversationDialog';
import { QueueFilterStore } from './queue-filters';
import { useConversationThread } from './use-conversation-thread';

const failure = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;
const forbiddenOrGone = (error: unknown) =>
  isApiError(error) && (error.status === 403 || error.status === 404);

export function CommunicationCenterPage() {
  const permissions = usePermissions();
  if (!permissions.has(PERMISSION_READ))
    return <p className="p-6 text-sm text-muted-foreground">当前账号缺少 communication-center.read 权限</p>;
  return <CommunicationCenter />;
}

function CommunicationCenter() {
  const permissions = usePermissions();
  const client = useQueryClient();
  const navigate = useNavigate();
  const location = useLocation();
  const [searchParams] = useSearchParams();
  const session = useAdminSession();
  const currentAdminId = session ? String(session.user.id) : '';
  const operatorName = adminDisplayName(session?.user);
  const types = useDictionary('CONVERSATION_TYPE');
  const statuses = useDictionary('CONVERSATION_STATUS');
  const typeLabel = (value: string) => {
    const label = dictionaryLabel(types, value);
    return value === 'DIRECT' && label === value ? '主动沟通' : label;
  };
  const statusLabel = useCallback((value: string) => dictionaryLabel(statuses, value), [statuses]);

  const canRead = permissions.has(PERMISSION_READ);
  const canReplyPermission = permissions.has(PERMISSION_REPLY);
  const canAssign = permissions.has(PERMISSION_ASSIGN);
  const superAdmin = permissions.permissions.has(WILDCARD_PERMISSION);

  const capabilitiesQuery = useQuery({
    queryKey: communicationKeys.capabilities,
    queryFn: ({ signal }) => fetchCommunicationCapabilities(signal),
    enabled: canRead,
    meta: { suppressGlobalError: true },
  });
  const capabilities = capabilitiesQuery.data as CommunicationCapabilities | undefined;
  const mode = capabilities?.mode;
  const disabled = mode === 'DISABLED';
  const listsEnabled = canRead && mode !== undefined && !disabled;
  const accessMode = accessModeOf(capabilities);

  // ---- filters and tab ----
  const urlQ = searchParams.get('q');
  const [filterStore] = useState(() => new QueueFilterStore(urlQ));
  const filters = useSyncExternalStore(filterStore.subscribe, filterStore.getSnapshot);

  // ---- thread ----
  const scrollBox = useRef<HTMLDivElement | null>(null);
  const endMarker = useRef<HTMLDivElement | null>(null);
  const thread = useConversationThread(scrollBox, { canRead, disabled });
  const { controller, selection } = thread;
  const selectedId = selection.draftId === null ? selection.selectedId : null;
  const draft = selection.draft;

  useEffect(() => {
    if (filterStore.takeQuery(urlQ, draft !== null)) controller.switchConversation(null);
  }, [urlQ, draft, filterStore, controller]);

  // A draft handed over by the order pages, read once from the navigation state.
  useEffect(() => {
    const handed = parseDirectConversationDraft(location.state);
    if (!handed) return;
    controller.setDraft(handed);
    if (!controller.switchConversation(null, handed.draftId)) controller.setDraft(null);
    else filterStore.showDirect();
    void navigate({ pathname: location.pathname, search: location.search }, { replace: true, state: null });
  }, [location.state, location.pathname, location.search, controller, filterStore, navigate]);

  const applyFilters = useCallback(() => {
    if (controller.switchConversation(null)) filterStore.apply();
  }, [controller, filterStore]);
  const resetFilters = useCallback(() => {
    if (controller.switchConversation(null)) filterStore.reset();
  }, [controller, filterStore]);
  const changeTab = useCallback(
    (tab: QueueTab) => {
      if (controller.switchConversation(null)) filterStore.selectTab(tab);
    },
    [controller, filterStore],
  );
  const editFilters = useCallback((next: ConversationFilters) => filterStore.edit(next), [filterStore]);

  // ---- queue ----
  const queue = useInfiniteQuery({
    queryKey: communicationKeys.conversations(filters.applied),
    queryFn: ({ pageParam, signal }) =>
      communicationApi.listConversations(filters.applied, pageParam, signal),
    initialPageParam: undefined as string | undefined,
    getNextPageParam: (last) =>
      last.page?.hasMore && last.page.nextCursor ? last.page.nextCursor : undefined,
    enabled: listsEnabled,
    meta: { suppressGlobalError: true },
  });
  const assignees = useQuery({
    queryKey: communicationKeys.assignees,
    queryFn: ({ signal }) => communicationApi.listAssignees(signal),
    enabled: listsEnabled && canAssign,
    meta: { suppressGlobalError: true },
  });
  const assigneeList = useMemo(() => (Array.isArray(assignees.data) ? assignees.data : []), [assignees.data]);
  const loaded = useMemo(() => mergeConversationPages(queue.data?.pages), [queue.data?.pages]);
  const draftConversation = useMemo(
    () =>
      draft
        ? buildDraftConversation(
            draft,
            { id: currentAdminId, displayName: operatorName },
            new Date().toISOString(),
          )
        : null,
    [draft, currentAdminId, operatorName],
  );
  const shownList = useMemo(
    () => visibleConversations(loaded, filters.tab, draftConversation),
    [loaded, filters.tab, draftConversation],
  );

  // Nothing selected: the draft where the tab lists it, else the first conversation.
  const firstId = shownList[0]?.id ?? null;
  useEffect(() => {
    if (selection.activeKey !== null) return;
    if (draft && tabShowsDraft(filters.tab)) controller.switchConversation(null, draft.draftId);
    else if (firstId !== null && firstId !== draft?.draftId) controller.switchConversation(firstId);
  }, [selection.activeKey, draft, filters.tab, firstId, controller]);

  // ---- selected conversation ----
  const detail = useQuery({
    queryKey: communicationKeys.conversation(selectedId ?? ''),
    queryFn: ({ signal }) => communicationApi.getConversation(selectedId ?? '', signal),
    enabled: canRead && !disabled && selectedId !== null,
    meta: { suppressGlobalError: true },
  });
  useEffect(() => {
    if (selectedId !== null && detail.data) controller.detailLoaded(selectedId, detail.data);
  }, [selectedId, detail.data, controller]);
  const detailError = detail.error;
  const messagesError = thread.messages.error;
  useEffect(() => {
    if (selectedId !== null && (forbiddenOrGone(detailError) || forbiddenOrGone(messagesError)))
      controller.forget(selectedId);
  }, [selectedId, detailError, messagesError, controller]);

  const isDraft = selection.draftId !== null && draftConversation?.id === selection.draftId;
  const shown: Conversation | null = isDraft
    ? draftConversation
    : selectedId !== null
      ? (detail.data ?? null)
      : null;
  const writable = mode === 'ACTIVE' && shown?.status === 'OPEN';
  const rule = shown
    ? {
        type: shown.type,
        assigneeAdminId: shown.assigneeAdminId,
        currentAdminId,
        canAssign,
        accessMode,
        superAdmin,
      }
    : null;
  const allowedToReply = isDraft || (rule !== null && canReplyToConversation(rule));
  const transferable = !isDraft && rule !== null && canTransferConversation(rule);
  const closable = !isDraft && rule !== null && canCloseConversation(rule);
  const assigned = Boolean(shown?.assigneeAdminId);
  const commandType = shown?.type === 'SUPPORT' || shown?.type === 'DIRECT';
  const canSendNow = canReplyPermission && writable && allowedToReply;
  useEffect(() => {
    controller.setContext({ canRead, canSend: canSendNow, disabled, capabilities });
  }, [controller, canRead, canSendNow, disabled, capabilities]);
  const canStartDirect =
    canRead && canReplyPermission && permissions.has(PERMISSION_USER_READ) && mode === 'ACTIVE';

  // ---- commands ----
  const claim = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: (c: Conversation) => communicationApi.claimConversation(c.id, c.version),
    onSuccess: (_result, c) => {
      messageBus.success('客服会话已认领');
      invalidateCommunicationQueues(client, c.id);
    },
    onError: (error) => messageBus.error(failure(error, '认领会话失败')),
  });
  const [dialog, setDialog] = useState<{ action: ConversationAction; conversationId: string } | null>(null);
  const [creating, setCreating] = useState(false);
  const [boardShown, setBoardShown] = useState(true);
  const [refreshing, setRefreshing] = useState(false);
  const [preview, setPreview] = useState<MediaPreview | null>(null);

  const canClaim = !isDraft && canAssign && writable && shown?.type === 'SUPPORT' && !assigned;
  const canTransferNow = !isDraft && transferable && writable && commandType && assigned;
  const canCloseNow = !isDraft && canReplyPermission && closable && writable && commandType && assigned;
  const dialogOpen =
    dialog !== null &&
    shown !== null &&
    dialog.conversationId === shown.id &&
    canRead &&
    (dialog.action === 'TRANSFER' ? canTransferNow : canCloseNow);

  // The dialog closes for good once its conditions are gone.
  if (dialog !== null && !dialogOpen) setDialog(null);

  const refresh = useStableCallback(async () => {
    if (refreshing) return;
    setRefreshing(true);
    try {
      controller.compensateMessages(true);
      const keys = [
        communicationKeys.capabilities,
        communicationKeys.queueSummary,
        communicationKeys.conversationLists,
        ...(selectedId !== null
          ? [communicationKeys.conversation(selectedId), communicationKeys.messages(selectedId)]
          : []),
      ];
      await Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey })));
    } catch (error) {
      messageBus.error(failure(error, '通讯中心刷新失败'));
    } finally {
      setRefreshing(false);
    }
  });
  const startDirect = useCallback(() => setCreating(true), []);
  const refreshNow = useCallback(() => void refresh(), [refresh]);
  const draftId = draft?.draftId ?? null;
  const selectConversation = useCallback(
    (c: Conversation) =>
      c.id === draftId ? controller.switchConversation(null, c.id) : controller.switchConversation(c.id),
    [controller, draftId],
  );
  const loadMoreConversations = useStableCallback(() => void queue.fetchNextPage());
  const queueLoading = queue.isPending && listsEnabled;
  const queueRefreshing = queue.isFetching && !queue.isPending;
  const queueError = queue.isError ? failure(queue.error, '会话队列读取失败') : null;
  const queueState = useMemo(
    () => ({
      loading: queueLoading,
      refreshing: queueRefreshing,
      error: queueError,
      hasMore: queue.hasNextPage,
      loadingMore: queue.isFetchingNextPage,
      loadMore: loadMoreConversations,
    }),
    [
      queueLoading,
      queueRefreshing,
      queueError,
      queue.hasNextPage,
      queue.isFetchingNextPage,
      loadMoreConversations,
    ],
  );
  const collapseBoard = useCallback(() => setBoardShown(false), []);
  const claimShown = useStableCallback(() => {
    if (shown) claim.mutate(shown);
  });
  const shownId = shown?.id ?? null;
  const transferShown = useCallback(() => {
    if (shownId !== null) setDialog({ action: 'TRANSFER', conversationId: shownId });
  }, [shownId]);
  const closeShown = useCallback(() => {
    if (shownId !== null) setDialog({ action: 'CLOSE', conversationId: shownId });
  }, [shownId]);

  // Stable, so the thread's messages are not drawn again for it.
  const openAttachment = useCallback((attachment: MessageAttachment) => {
    void (async () => {
      try {
        const url = await attachmentAddress(attachment, communicationApi.getAttachmentAccessUrl);
        if (isInlineMedia(attachment)) setPreview({ attachment, url });
        else await openAttachmentUrl(url);
      } catch (error) {
        messageBus.error(failure(error, '附件访问地址获取失败'));
      }
    })();
  }, []);

  const orderId = shown?.orderId ?? null;
  const openOrder = useMemo(
    () => (orderId ? () => void navigate(orderDetailPath(orderId)) : null),
    [orderId, navigate],
  );
  const boardActions = useMemo(
    () => ({
      claim: canClaim,
      transfer: canTransferNow,
      close: canCloseNow,
      claiming: claim.isPending,
      onClaim: claimShown,
      onTransfer: transferShown,
      onClose: closeShown,
      onOpenOrder: openOrder,
    }),
    [
      canClaim,
      canTransferNow,
      canCloseNow,
      claim.isPending,
      claimShown,
      transferShown,
      closeShown,
      openOrder,
    ],
  );

  const composer = useMemo(
    () => ({
      canSend: canSendNow,
      hasReplyPermission: canReplyPermission,
      writable,
      allowedToReply,
    }),
    [canSendNow, canReplyPermission, writable, allowedToReply],
  );
  const toggleBoard = useCallback(() => setBoardShown((b) => !b), []);
  const evaluateReadTarget = useCallback(() => controller.evaluateReadTarget(), [controller]);
  const boardTypeLabel = shown ? typeLabel(shown.type) : '';
  const boardStatusLabel = shown ? statusLabel(shown.status) : '';
  const board = useMemo(
    () =>
      shown && !isDraft && boardShown ? (
        <ConversationContextBoard
          conversation={shown}
          currentAdminId={currentAdminId}
          typeLabel={boardTypeLabel}
          statusLabel={boardStatusLabel}
          onCollapse={collapseBoard}
          actions={boardActions}
        />
      ) : null,
    [
      shown,
      isDraft,
      boardShown,
      currentAdminId,
      boardTypeLabel,
      boardStatusLabel,
      collapseBoard,
      boardActions,
    ],
  );

  // ---- view ----
  let content;
  if (capabilitiesQuery.isError && !capabilities)
    content = (
      <p className="p-6 text-sm text-destructive">{failure(capabilitiesQuery.error, '通讯能力读取失败')}</p>
    );
  else if (disabled)
    content = (
      <div className="p-6 text-sm">
        <p className="font-medium">后端通讯模块当前为停用状态</p>
        <p className="text-muted-foreground">启用配置后，全局实时插件会恢复连接，此页面会自动恢复队列。</p>
      </div>
    );
  else
    content = (
      <div className="flex min-h-0 flex-1 flex-col gap-3">
        <ConversationFilterBar
          draft={filters.draft}
          assignees={assigneeList}
          onChange={editFilters}
          onApply={applyFilters}
          onReset={resetFilters}
        />
        <div className="flex min-h-0 flex-1 gap-3">
          <div className="flex w-[280px] shrink-0 flex-col 2xl:w-[300px]">
            <ConversationQueueList
              tab={filters.tab}
              onTab={changeTab}
              conversations={shownList}
              loadedCount={loaded.length}
              draftId={draftId}
              selectedKey={selection.activeKey}
              currentAdminId={currentAdminId}
              statusLabel={statusLabel}
              state={queueState}
              onSelect={selectConversation}
            />
          </div>
          <div className="flex min-h-0 min-w-0 flex-1 rounded-lg border bg-card">
            {selection.activeKey === null ? (
              <div className="m-auto text-center text-sm">
                <p className="font-medium">暂无选中的会话</p>
                <p className="text-muted-foreground">请在左侧会话列表中选择一条会话进入客服工作台</p>
              </div>
            ) : !shown && detail.isError ? (
              <div className="m-auto text-center text-sm">
                <p className="font-medium text-destructive">会话详情读取失败</p>
                <p className="text-muted-foreground">请尝试刷新页面或重试</p>
              </div>
            ) : !shown ? (
              <p className="m-auto text-sm text-muted-foreground">正在读取会话详情与消息记录...</p>
            ) : (
              <ConversationPanel
                conversation={shown}
                isDraft={isDraft}
                typeLabel={typeLabel(shown.type)}
                statusLabel={statusLabel(shown.status)}
                currentAdminId={currentAdminId}
                accessMode={accessMode}
                capabilities={capabilities}
                controller={controller}
                history={thread.history}
                scrollBox={scrollBox}
                endMarker={endMarker}
                boardShown={boardShown}
                onToggleBoard={toggleBoard}
                composer={composer}
                onScroll={evaluateReadTarget}
                onOpenAttachment={openAttachment}
                actions={boardActions}
                board={board}
              />
            )}
          </div>
        </div>
      </div>
    );

  return (
    <div className="flex h-full min-h-0 flex-col gap-3 p-4">
      <CommunicationHeader
        operatorName={operatorName}
        canStartDirect={canStartDirect}
        onStartDirect={startDirect}
        refreshing={refreshing}
        onRefresh={refreshNow}
      />
      {mode === 'READ_ONLY' && (
        <div
          role="status"
          className="rounded-md border border-amber-500/40 bg-amber-500/10 px-3 py-2 text-sm"
        >
          通讯模块当前为只读模式：可以检索、查看附件并更新已读位置，发送、上传、认领、转派和关闭均由后端禁止。
        </div>
      )}
      {content}
      {dialogOpen && shown && dialog && (
        <ConversationActionDialog
          key={`${dialog.action}:${shown.id}`}
          action={dialog.action}
          conversation={shown}
          assignees={assigneeList}
          onClose={() => setDialog(null)}
          onClosedConversation={() => controller.switchConversation(null)}
        />
      )}
      {creating && (
        <NewDirectConversationDialog
          canStart={canStartDirect}
          onClose={() => setCreating(false)}
          onCreated={(conversation) => {
            filterStore.showDirect();
            client.setQueryData(communicationKeys.conversation(conversation.id), conversation);
            controller.switchConversation(conversation.id);
            invalidateCommunicationQueues(client);
            setCreating(false);
          }}
        />
      )}
      <CommunicationMediaPreviewDialog preview={preview} onClose={() => setPreview(null)} />
    </div>
  );
}
