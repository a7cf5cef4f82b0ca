// "商品管理": the games of the catalogue as cards, their create/edit, status and delete
// dialogs, and the way into each game's attribute-tree workbench.
import { useReducer, useRef, useState, type KeyboardEvent, type MouseEvent } from 'react';
import { useNavigate } from 'react-router';
import { keepPreviousData, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Gamepad2, Plus, RefreshCw, Search, Star, X } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import {
  Dialog,
  DialogBody,
  DialogContent,
  DialogDescription,
  DialogFooter,
  DialogHeader,
  DialogTitle,
} from '@/components/ui/dialog';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { PageHeader } from '@/components/ui/page-header';
import { Switch } from '@/components/ui/switch';
import { Textarea } from '@/components/ui/textarea';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { useClampPage } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import { catalogGames, catalogKeys, type CatalogGame, type CatalogSummaryEntry } from './catalog-api';
import {
  ActionMenu,
  CatalogPager,
  EntryChip,
  errorMessage,
  MoreEntries,
  PlaceholderCards,
  Spinner,
  StatusSegments,
  useStatusLabel,
} from './catalog-parts';
import {
  defaultGameFilter,
  emptyGameForm,
  GAME_PAGE_SIZES,
  gameFormFromRow,
  gameListQuery,
  opensCard,
  sameFilter,
  summaryRow,
  validateGameForm,
  type GameFilter,
  type GameForm,
} from './game-form';

type GameDialog =
  | { kind: 'none' }
  | { kind: 'create' }
  | { kind: 'edit'; game: CatalogGame }
  | { kind: 'status'; game: CatalogGame }
  | { kind: 'delete'; game: CatalogGame };

interface DialogState {
  dialog: GameDialog;
  form: GameForm;
  reason: string;
}

type DialogEvent =
  | { type: 'open'; dialog: GameDialog }
  | { type: 'close' }
  | { type: 'form'; patch: Partial<GameForm> }
  | { type: 'reason'; reason: string };

const closed: DialogState = { dialog: { kind: 'none' }, form: emptyGameForm, reason: '' };

function dialogReducer(state: DialogState, event: DialogEvent): DialogState {
  switch (event.type) {
    case 'open':
      return {
        dialog: event.dialog,
        form: event.dialog.kind === 'edit' ? gameFormFromRow(event.dialog.game) : emptyGameForm,
        reason: '',
      };
    case 'close':
      return closed;
    case 'form':
      return { ...state, form: { ...state.form, ...event.patch } };
    case 'reason':
      return { ...state, reason: event.reason };
  }
}

export function workbenchPath(gameId: string): string {
  return `/product-management/games/${encodeURIComponent(gameId)}/attributes`;
}

export function GamesPage() {
  const permissions = usePermissions();
  const canManage = permissions.has('catalog.manage');
  const navigate = useNavigate();
  const queryClient = useQueryClient();

  const [typed, setTyped] = useState<GameFilter>(defaultGameFilter);
  const [applied, setApplied] = useState<GameFilter>(defaultGameFilter);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(20);
  const [state, dispatch] = useReducer(dialogReducer, closed);

  const games = useQuery({
    queryKey: [...catalogKeys.games, applied, page, pageSize],
    queryFn: ({ signal }) => catalogGames.list(gameListQuery(applied, page, pageSize), signal),
    placeholderData: keepPreviousData,
  });
  useClampPage(games.data?.pageCount, page, setPage);

  const done = (message: string) => {
    messageBus.success(message);
    dispatch({ type: 'close' });
    void queryClient.invalidateQueries({ queryKey: catalogKeys.games });
  };
  const meta = { suppressGlobalError: true };
  const save = useMutation({
    meta,
    mutationFn: ({
      game,
      input,
    }: {
      game?: CatalogGame;
      input: Parameters<typeof catalogGames.create>[0];
    }) => (game ? catalogGames.update(game.documentId, input) : catalogGames.create(input)),
    onSuccess: (_, { game }) => done(game ? '游戏商品已更新' : '游戏商品已创建，默认处于停用状态'),
    onError: (error) => messageBus.error(errorMessage(error, '保存游戏商品失败')),
  });
  const status = useMutation({
    meta,
    mutationFn: ({ game, reason }: { game: CatalogGame; reason: string }) =>
      catalogGames.changeStatus(game.documentId, game.status === 'ENABLED' ? 'DISABLED' : 'ENABLED', reason),
    onSuccess: (game) => done(game?.status === 'ENABLED' ? '游戏商品已启用' : '游戏商品已停用'),
    onError: (error) => messageBus.error(errorMessage(error, '状态更新失败')),
  });
  const remove = useMutation({
    meta,
    mutationFn: ({ game, reason }: { game: CatalogGame; reason: string }) =>
      catalogGames.remove(game.documentId, reason),
    onSuccess: () => done('游戏已删除，打手相关游戏与属性绑定已自动解除'),
    onError: (error) => messageBus.error(errorMessage(error, '删除游戏商品失败')),
  });
  const busy = save.isPending || status.isPending || remove.isPending;

  const apply = (next: GameFilter) => {
    setTyped(next);
    setApplied(next);
    setPage(1);
  };
  const search = () => {
    if (sameFilter(typed, applied) && page === 1) void games.refetch();
    apply(typed);
  };
  const filtered = !sameFilter(typed, defaultGameFilter) || !sameFilter(applied, defaultGameFilter);

  const submitForm = () => {
    const result = validateGameForm(state.form);
    if (result.error !== undefined) {
      messageBus.warning(result.error);
      return;
    }
    const dialog = state.dialog;
    save.mutate({ game: dialog.kind === 'edit' ? dialog.game : undefined, input: result.input });
  };
  const submitStatus = (game: CatalogGame) => {
    const reason = state.reason.trim();
    if (!reason) {
      messageBus.warning('请填写本次启停操作的原因');
      return;
    }
    status.mutate({ game, reason });
  };
  const submitDelete = (game: CatalogGame) => {
    const reason = state.reason.trim();
    if (reason.length < 5) {
      messageBus.warning('删除原因至少填写 5 个字');
      return;
    }
    remove.mutate({ game, reason });
  };

  const result = games.data;
  return (
    <section aria-label="游戏管理" className="flex flex-col gap-5 p-6">
      <PageHeader
        title={
          <span className="flex items-center gap-2">
            商品管理 <Badge variant="outline">游戏服务大类</Badge>
          </span>
        }
        description="管理游戏一级目录，挂载专属地图与自定义属性、套餐规格及服务类型；支持客户端排序与首页推荐。"
        actions={
          <>
            {canManage ? (
              <Button onPress={() => dispatch({ type: 'open', dialog: { kind: 'create' } })}>
                <Plus data-icon="inline-start" />
                新增游戏商品
              </Button>
            ) : null}
            <TooltipTrigger>
              <Button
                variant="outline"
                size="icon"
                aria-label="刷新商品列表"
                isDisabled={games.isFetching}
                onPress={() => void games.refetch()}
              >
                <RefreshCw className={cn(games.isFetching && 'animate-spin')} />
              </Button>
              <TooltipContent>刷新商品列表</TooltipContent>
            </TooltipTrigger>
          </>
        }
      />

      <div className="flex flex-wrap items-center gap-3">
        <StatusSegments
          label="按状态筛选"
          value={typed.status}
          onChange={(status) => {
            setTyped({ ...typed, status });
            setApplied({ ...applied, status });
            setPage(1);
          }}
        />
        <div className="relative w-72">
          <Search className="absolute top-2.5 left-2.5 size-4 text-muted-foreground" aria-hidden />
          <Input
            aria-label="搜索游戏名称"
            placeholder="搜索游戏名称..."
            className="pr-8 pl-8"
            value={typed.keyword}
            onChange={(event) => setTyped({ ...typed, keyword: event.target.value })}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                search();
              }
            }}
          />
          {typed.keyword ? (
            <Button
              size="icon-xs"
              variant="ghost"
              aria-label="清空输入"
              className="absolute top-1.5 right-1.5"
              onPress={() => {
                setTyped({ ...typed, keyword: '' });
                setApplied({ ...applied, keyword: '' });
                setPage(1);
              }}
            >
              <X />
            </Button>
          ) : null}
        </div>
        <Button isDisabled={games.isFetching} onPress={search}>
          查询
        </Button>
        {filtered ? (
          <Button variant="outline" isDisabled={games.isFetching} onPress={() => apply(defaultGameFilter)}>
            重置
          </Button>
        ) : null}
      </div>

      {games.isPending ? (
        <PlaceholderCards minWidth={380} />
      ) : games.isError && !result ? (
        <div
          role="alert"
          className="flex min-h-40 flex-col items-center justify-center gap-2 rounded-xl border p-6"
        >
          <p className="font-medium">商品目录暂不可用</p>
          <p className="text-sm text-muted-foreground">请重试读取最新数据</p>
          <Button variant="outline" size="sm" onPress={() => void games.refetch()}>
            重新加载
          </Button>
        </div>
      ) : result && result.items.length === 0 ? (
        <div className="flex min-h-48 flex-col items-center justify-center gap-2 rounded-xl border border-dashed p-6 text-center">
          <p className="font-medium">暂无符合条件的游戏商品</p>
          <p className="text-sm text-muted-foreground">
            当前筛选条件下未检索到相关游戏大类，您可以调整关键词或新建游戏商品。
          </p>
          <div className="flex gap-2">
            {canManage ? (
              <Button onPress={() => dispatch({ type: 'open', dialog: { kind: 'create' } })}>
                新建游戏商品
              </Button>
            ) : null}
            <Button variant="outline" onPress={() => apply(defaultGameFilter)}>
              重置筛选
            </Button>
          </div>
        </div>
      ) : (
        <div className="grid gap-4" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(380px, 1fr))' }}>
          {result?.items.map((game) => (
            <GameCard
              key={game.documentId}
              game={game}
              canManage={canManage}
              onOpen={() => navigate(workbenchPath(game.documentId))}
              onDialog={(dialog) => dispatch({ type: 'open', dialog })}
            />
          ))}
        </div>
      )}

      <CatalogPager
        totalText={`共收录 ${result?.total ?? 0} 个游戏服务大类`}
        page={page}
        pageCount={result?.pageCount ?? 0}
        isFetching={games.isFetching}
        onPageChange={setPage}
        pageSize={pageSize}
        pageSizes={GAME_PAGE_SIZES}
        onPageSizeChange={(size) => {
          setPageSize(size);
          setPage(1);
        }}
      />

      <GameFormDialog
        state={state}
        busy={save.isPending}
        locked={busy}
        onForm={(patch) => dispatch({ type: 'form', patch })}
        onClose={() => dispatch({ type: 'close' })}
        onSubmit={submitForm}
      />
      <GameStatusDialog
        state={state}
        busy={status.isPending}
        locked={busy}
        onReason={(reason) => dispatch({ type: 'reason', reason })}
        onClose={() => dispatch({ type: 'close' })}
        onSubmit={submitStatus}
      />
      <GameDeleteDialog
        state={state}
        busy={remove.isPending}
        locked={busy}
        onReason={(reason) => dispatch({ type: 'reason', reason })}
        onClose={() => dispatch({ type: 'close' })}
        onSubmit={submitDelete}
      />
    </section>
  );
}

function GameIcon({ game, className }: { game: CatalogGame; className?: string }) {
  return game.iconUrl ? (
    <img src={game.iconUrl} alt="" className={cn('size-12 rounded-lg object-cover', className)} />
  ) : (
    <span
      className={cn(
        'flex size-12 items-center justify-center rounded-lg bg-sidebar-primary/10 text-sidebar-primary',
        className,
      )}
    >
      <Gamepad2 className="size-6" aria-hidden />
    </span>
  );
}

function SummaryLine({
  title,
  empty,
  entries,
}: {
  title: string;
  empty: string;
  entries: CatalogSummaryEntry[];
}) {
  const statusLabel = useStatusLabel();
  const row = summaryRow(entries);
  const enabledLabel = statusLabel('ENABLED');
  return (
    <div className="flex items-center gap-2 text-sm" data-summary={title}>
      <span className="w-20 shrink-0 text-muted-foreground">{title}</span>
      {row.total === 0 ? (
        <span className="text-xs text-muted-foreground">{empty}</span>
      ) : (
        <>
          <TooltipTrigger>
            <Button
              variant="ghost"
              size="xs"
              className="tabular-nums"
              aria-label={`${title} ${row.countText}`}
            >
              {row.countText}
            </Button>
            <TooltipContent>
              {enabledLabel} {row.enabled} / 总计 {row.total}
            </TooltipContent>
          </TooltipTrigger>
          <span className="flex min-w-0 flex-wrap items-center gap-1">
            {row.chips.map((entry) => (
              <EntryChip key={entry.documentId} entry={entry} />
            ))}
            <MoreEntries
              rest={row.rest}
              label={`查看全部 ${row.total} 个${title}`}
              heading={`全部${title}`}
              summary={`共 ${row.total} 项 (${enabledLabel} ${row.enabled})`}
              entries={entries}
            />
          </span>
        </>
      )}
    </div>
  );
}

function GameCard({
  game,
  canManage,
  onOpen,
  onDialog,
}: {
  game: CatalogGame;
  canManage: boolean;
  onOpen: () => void;
  onDialog: (dialog: GameDialog) => void;
}) {
  const card = useRef<HTMLElement>(null);
  const statusLabel = useStatusLabel();
  const enabled = game.status === 'ENABLED';
  const onClick = (event: MouseEvent<HTMLElement>) => {
    if (card.current && opensCard(event.target as Element, card.current)) onOpen();
  };
  const onKeyDown = (event: KeyboardEvent<HTMLElement>) => {
    if (event.target !== event.currentTarget) return;
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      onOpen();
    }
  };
  return (
    <article
      ref={card}
      tabIndex={0}
      aria-label={`打开 ${game.name} 属性结构工作台`}
      data-game-card={game.code}
      onClick={onClick}
      onKeyDown={onKeyDown}
      className={cn(
        'flex cursor-pointer flex-col gap-3 rounded-xl border bg-card p-4 text-card-foreground shadow-xs outline-none transition-colors hover:border-primary/50 focus-visible:ring-[3px] focus-visible:ring-ring/50',
        !enabled && 'opacity-60',
      )}
    >
      <header className="flex items-start gap-3">
        <GameIcon game={game} />
        <div className="min-w-0 flex-1">
          <p className="flex items-center gap-2 font-semibold">
            <span className="truncate">{game.name}</span>
            {game.featured ? (
              <Badge variant="secondary" className="gap-1">
                <Star className="size-3" aria-hidden />
                推荐
              </Badge>
            ) : null}
          </p>
          <p className="truncate text-xs text-muted-foreground">
            {game.code} · 排序 {game.sortOrder} · v{game.attributeConfigVersion}
          </p>
        </div>
        {canManage ? (
          <TooltipTrigger>
            <Switch
              size="sm"
              isSelected={enabled}
              aria-label={`${game.name} ${statusLabel(game.status)}`}
              onChange={() => onDialog({ kind: 'status', game })}
            >
              <span className="text-xs">{statusLabel(game.status)}</span>
            </Switch>
            <TooltipContent>{enabled ? '点击停用该游戏商品' : '点击启用该游戏商品'}</TooltipContent>
          </TooltipTrigger>
        ) : (
          <Badge variant={enabled ? 'secondary' : 'outline'}>{statusLabel(game.status)}</Badge>
        )}
        {canManage ? (
          <ActionMenu
            label={`${game.name} 操作菜单`}
            items={[
              { id: 'edit', label: '编辑资料' },
              { id: 'status', label: enabled ? '停用大类' : '启用大类' },
              { id: 'delete', label: '删除游戏', variant: 'destructive' },
            ]}
            onAction={(id) =>
              onDialog(
                id === 'edit'
                  ? { kind: 'edit', game }
                  : id === 'status'
                    ? { kind: 'status', game }
                    : { kind: 'delete', game },
              )
            }
          />
        ) : null}
      </header>
      <p className="line-clamp-2 min-h-10 text-sm text-muted-foreground">
        {game.intro ?? '暂无简介，点击卡片进入属性结构工作台。'}
      </p>
      <div className="flex flex-col gap-1.5">
        <SummaryLine title="服务类型" empty="未绑定服务类型" entries={game.serviceTypes} />
        <SummaryLine title="套餐规格" empty="未配置套餐" entries={game.packages} />
        <SummaryLine title="地图与属性" empty="未挂载属性" entries={game.extraAttributes} />
      </div>
      <footer className="mt-auto flex items-center justify-between gap-2 border-t pt-3 text-xs text-muted-foreground">
        <span data-card-counts>
          {game.serviceTypes.length} 个服务分类 · {game.packages.length} 种套餐 ·{' '}
          {game.extraAttributes.length} 项属性
        </span>
        <span className="flex gap-2">
          {canManage ? (
            <Button size="sm" variant="outline" onPress={() => onDialog({ kind: 'edit', game })}>
              编辑
            </Button>
          ) : null}
          <Button size="sm" onPress={onOpen}>
            属性结构
          </Button>
        </span>
      </footer>
    </article>
  );
}

interface DialogPartProps {
  state: DialogState;
  busy: boolean;
  /** A command runs: nothing may dismiss or press. */
  locked: boolean;
  onClose: () => void;
}

function GameFormDialog({
  state,
  busy,
  locked,
  onForm,
  onClose,
  onSubmit,
}: DialogPartProps & { onForm: (patch: Partial<GameForm>) => void; onSubmit: () => void }) {
  const { dialog, form } = state;
  const open = dialog.kind === 'create' || dialog.kind === 'edit';
  const editing = dialog.kind === 'edit' ? dialog.game : undefined;
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !locked && onClose()}>
      <DialogContent dismissable={!locked} showCloseButton={!locked} className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>{editing ? '编辑游戏大类资料' : '新增游戏服务大类'}</DialogTitle>
          <DialogDescription>
            {editing
              ? `调整 ${editing.name} 的基础展示资料；商品编码为系统唯一锚点不可变更。`
              : '创建后默认处于停用状态，您可以在详情页补充配置好地图、套餐和服务类型后随时启用。'}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="grid gap-4">
          <FormField id="game-code" label="商品编码 *">
            <Input
              id="game-code"
              maxLength={50}
              placeholder="例如 delta-force / lol / valorant"
              readOnly={Boolean(editing)}
              value={form.code}
              onChange={(event) => onForm({ code: event.target.value.toLowerCase() })}
            />
            <p className="text-xs text-muted-foreground">系统底层路由与唯一业务编码，创建后不可修改。</p>
          </FormField>
          <FormField id="game-name" label="游戏名称 *">
            <Input
              id="game-name"
              maxLength={80}
              placeholder="例如 三角洲行动"
              value={form.name}
              onChange={(event) => onForm({ name: event.target.value })}
            />
            <p className="text-xs text-muted-foreground">客户端、服务端及后台展示的标准名称。</p>
          </FormField>
          <FormField id="game-icon" label="图标文件 ID">
            <div className="flex items-center gap-3">
              {editing ? <GameIcon game={editing} className="size-9" /> : null}
              <Input
                id="game-icon"
                maxLength={64}
                placeholder="业务文件 documentId"
                value={form.iconFileId}
                onChange={(event) => onForm({ iconFileId: event.target.value })}
              />
            </div>
            <p className="text-xs text-muted-foreground">
              {editing ? '留空将保留当前配置图标。' : '填写文件服务上传后的 documentId，可后续在详情中补充。'}
            </p>
          </FormField>
          <FormField id="game-intro" label="游戏简介">
            <Textarea
              id="game-intro"
              rows={4}
              maxLength={1000}
              placeholder="填写该游戏服务大类的简要介绍与服务定位..."
              value={form.intro}
              onChange={(event) => onForm({ intro: event.target.value })}
            />
            <p className="flex justify-between text-xs text-muted-foreground">
              <span>向用户与打手介绍游戏服务特点与主流模式（最多 1000 字）。</span>
              <span className="tabular-nums">{form.intro.length} / 1000</span>
            </p>
          </FormField>
          <FormField id="game-sort" label="展示与推荐">
            <div className="flex flex-wrap items-center gap-4">
              <label className="flex items-center gap-2 text-sm">
                排序权重
                {/* Text, not a number field: that one hands over "" for "1.5.3", which reads as 0. */}
                <Input
                  id="game-sort"
                  inputMode="numeric"
                  className="w-28"
                  value={form.sortOrder}
                  onChange={(event) => onForm({ sortOrder: event.target.value })}
                />
              </label>
              <Switch isSelected={form.featured} onChange={(featured) => onForm({ featured })}>
                设为首页推荐大类
              </Switch>
            </div>
            <p className="text-xs text-muted-foreground">
              排序值越小在客户端越靠前；推荐大类将在首页高光展示。
            </p>
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={locked} onPress={onClose}>
            取消
          </Button>
          <Button isDisabled={locked} onPress={onSubmit}>
            <Spinner busy={busy} />
            {editing ? '保存资料修改' : '确认创建大类'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function GameHeadline({ game }: { game: CatalogGame }) {
  return (
    <div className="flex items-center gap-3 rounded-lg border bg-muted/40 p-3">
      <GameIcon game={game} className="size-10" />
      <div>
        <p className="font-medium">{game.name}</p>
        <p className="text-xs text-muted-foreground">{game.code}</p>
      </div>
    </div>
  );
}

function GameStatusDialog({
  state,
  busy,
  locked,
  onReason,
  onClose,
  onSubmit,
}: DialogPartProps & { onReason: (reason: string) => void; onSubmit: (game: CatalogGame) => void }) {
  const game = state.dialog.kind === 'status' ? state.dialog.game : undefined;
  const disabling = game?.status === 'ENABLED';
  return (
    <Dialog open={Boolean(game)} onOpenChange={(next) => !next && !locked && onClose()}>
      <DialogContent dismissable={!locked} showCloseButton={!locked}>
        <DialogHeader>
          <DialogTitle>{disabling ? '停用游戏大类' : '启用游戏大类'}</DialogTitle>
          <DialogDescription>
            {disabling
              ? '停用后，客户端将隐藏该游戏入口且禁止下单；历史订单快照不受影响。'
              : '启用要求游戏本身或其属性至少绑定一个已启用的服务类型。启用后，客户端将开放该游戏大类入口。'}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="grid gap-3">
          {game ? <GameHeadline game={game} /> : null}
          <FormField id="game-status-reason" label="变更原因 *">
            <Textarea
              id="game-status-reason"
              rows={3}
              maxLength={1000}
              placeholder="请填写本次启停操作的具体业务原因，将记录进操作审计日志..."
              value={state.reason}
              onChange={(event) => onReason(event.target.value)}
            />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={locked} onPress={onClose}>
            取消
          </Button>
          <Button
            variant={disabling ? 'destructive' : 'default'}
            isDisabled={locked}
            onPress={() => game && onSubmit(game)}
          >
            <Spinner busy={busy} />
            确认{disabling ? '停用' : '启用'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function GameDeleteDialog({
  state,
  busy,
  locked,
  onReason,
  onClose,
  onSubmit,
}: DialogPartProps & { onReason: (reason: string) => void; onSubmit: (game: CatalogGame) => void }) {
  const game = state.dialog.kind === 'delete' ? state.dialog.game : undefined;
  return (
    <Dialog open={Boolean(game)} onOpenChange={(next) => !next && !locked && onClose()}>
      <DialogContent dismissable={!locked} showCloseButton={!locked}>
        <DialogHeader>
          <DialogTitle>删除游戏</DialogTitle>
          <DialogDescription>
            将删除“{game?.name}”及其属性树，并自动解除打手相关绑定；独立套餐和服务类型会继续保留。
          </DialogDescription>
        </DialogHeader>
        <DialogBody>
          <FormField id="game-delete-reason" label="删除原因（至少 5 个字）">
            <Textarea
              id="game-delete-reason"
              rows={3}
              maxLength={3000}
              value={state.reason}
              onChange={(event) => onReason(event.target.value)}
            />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={locked} onPress={onClose}>
            取消
          </Button>
          <Button variant="destructive" isDisabled={locked} onPress={() => game && onSubmit(game)}>
            <Spinner busy={busy} />
            确认删除
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
