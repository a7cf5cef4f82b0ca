// "服务类型": the catalogue's independent service kinds, attached to games and attribute
// nodes, with their create/edit, status and delete dialogs.
import { useReducer, useState } from 'react';
import { keepPreviousData, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { Plus, RefreshCw, Tags, Trash2 } from 'lucide-react';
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
import { Tabs, TabsContent, TabsList, TabsTrigger } from '@/components/ui/tabs';
import { Textarea } from '@/components/ui/textarea';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { TreeSelect } from '@/components/ui/tree-select';
import { useClampPage } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import {
  catalogKeys,
  catalogPackages,
  type CatalogGame,
  type CatalogServiceType,
  type ServiceTypeInput,
} from './catalog-api';
import {
  ActionMenu,
  CatalogPager,
  EntryChip,
  errorMessage,
  MoreEntries,
  PlaceholderCards,
  Spinner,
  ReasonShortfall,
  SelectionList,
  StatusSegments,
  useStatusLabel,
  type StatusChoice,
  SearchBox,
} from './catalog-parts';
import {
  emptyServiceTypeForm,
  matchesFilter,
  referenceCounts,
  SERVICE_TYPE_PAGE_SIZE,
  serviceTypeFormFromRow,
  statusReason,
  validateServiceTypeForm,
  type ServiceTypeForm,
} from './types';
import { useReferenceGameList, useReferenceOptions } from './reference-games';

type TypeDialog =
  | { kind: 'none' }
  | { kind: 'create' }
  | { kind: 'edit'; row: CatalogServiceType }
  | { kind: 'status'; row: CatalogServiceType }
  | { kind: 'delete'; row: CatalogServiceType };

interface DialogState {
  dialog: TypeDialog;
  form: ServiceTypeForm;
  reason: string;
  tab: 'games' | 'attributes';
  gameFilter: string;
  attributeFilter: string;
}

type DialogEvent =
  | { type: 'open'; dialog: TypeDialog }
  | { type: 'close' }
  | { type: 'patch'; patch: Partial<Omit<DialogState, 'dialog'>> }
  | { type: 'form'; patch: Partial<ServiceTypeForm> };

const closed: DialogState = {
  dialog: { kind: 'none' },
  form: emptyServiceTypeForm,
  reason: '',
  tab: 'games',
  gameFilter: '',
  attributeFilter: '',
};

function dialogReducer(state: DialogState, event: DialogEvent): DialogState {
  switch (event.type) {
    case 'open':
      return {
        ...closed,
        dialog: event.dialog,
        form: event.dialog.kind === 'edit' ? serviceTypeFormFromRow(event.dialog.row) : emptyServiceTypeForm,
      };
    case 'close':
      return closed;
    case 'patch':
      return { ...state, ...event.patch };
    case 'form':
      return { ...state, form: { ...state.form, ...event.patch } };
  }
}

interface TypeFilter {
  keyword: string;
  status: StatusChoice;
  gameId: string;
}
const noFilter: TypeFilter = { keyword: '', status: 'ALL', gameId: 'ALL' };

export function ServiceTypesPage() {
  const permissions = usePermissions();
  const canManage = permissions.has('catalog.manage');
  const queryClient = useQueryClient();
  const statusLabel = useStatusLabel();
  const [typedKeyword, setTypedKeyword] = useState('');
  const [filter, setFilter] = useState<TypeFilter>(noFilter);
  const [page, setPage] = useState(1);
  const [state, dispatch] = useReducer(dialogReducer, closed);
  // The trees' options are the dialog's own: the page does not draw again as each one arrives.
  const referenceGames = useReferenceGameList('service-types-reference');

  const list = useQuery({
    queryKey: [...catalogKeys.serviceTypes, filter.keyword, filter.status, filter.gameId, page],
    queryFn: ({ signal }) =>
      catalogPackages.listServiceTypes(
        {
          page,
          pageSize: SERVICE_TYPE_PAGE_SIZE,
          ...(filter.gameId !== 'ALL' ? { gameId: filter.gameId } : {}),
          ...(filter.keyword ? { keyword: filter.keyword } : {}),
          ...(filter.status !== 'ALL' ? { status: filter.status } : {}),
        },
        signal,
      ),
    placeholderData: keepPreviousData,
  });
  useClampPage(list.data?.pageCount, page, setPage);

  const applyFilter = (next: TypeFilter) => {
    setFilter(next);
    setPage(1);
  };
  const done = (message: string) => {
    messageBus.success(message);
    dispatch({ type: 'close' });
    for (const key of [catalogKeys.serviceTypes, catalogKeys.games, catalogKeys.packages])
      void queryClient.invalidateQueries({ queryKey: key });
    // A type's attributes are bindings of tree nodes, so the server moves those trees on; a
    // workbench opened next reads them again. This page's own options keep their names.
    void queryClient.invalidateQueries({ queryKey: catalogKeys.trees, refetchType: 'none' });
  };
  const meta = { suppressGlobalError: true };
  const save = useMutation({
    meta,
    mutationFn: ({ row, input }: { row?: CatalogServiceType; input: ServiceTypeInput }) =>
      row
        ? catalogPackages.updateServiceType(row.documentId, input)
        : catalogPackages.createServiceType(input),
    onSuccess: (_, { row }) => done(row ? '服务类型资料已更新' : '服务类型已成功创建'),
    onError: (error) => messageBus.error(errorMessage(error, '保存服务类型失败')),
  });
  const status = useMutation({
    meta,
    mutationFn: ({ row, reason }: { row: CatalogServiceType; reason: string }) =>
      catalogPackages.changeServiceTypeStatus(
        row.documentId,
        row.status === 'ENABLED' ? 'DISABLED' : 'ENABLED',
        reason,
      ),
    onSuccess: (_, { row }) =>
      done(`服务类型「${row.name}」已成功${row.status === 'ENABLED' ? '停用' : '启用'}`),
    onError: (error) => messageBus.error(errorMessage(error, '状态变更失败')),
  });
  const remove = useMutation({
    meta,
    mutationFn: ({ row, reason }: { row: CatalogServiceType; reason: string }) =>
      catalogPackages.removeServiceType(row.documentId, reason),
    onSuccess: (_, { row }) => done(`服务类型「${row.name}」已删除`),
    onError: (error) => messageBus.error(errorMessage(error, '删除失败')),
  });
  const busy = save.isPending || status.isPending || remove.isPending;

  const submitForm = () => {
    let input: ServiceTypeInput;
    try {
      input = validateServiceTypeForm(state.form);
    } catch (error) {
      messageBus.error(errorMessage(error, '保存服务类型失败'));
      return;
    }
    save.mutate({ row: state.dialog.kind === 'edit' ? state.dialog.row : undefined, input });
  };

  const rows = list.data?.items ?? [];
  const enabledOnPage = rows.filter((row) => row.status === 'ENABLED').length;
  const filtered = filter.keyword !== '' || filter.status !== 'ALL' || filter.gameId !== 'ALL';
  const open = (dialog: TypeDialog) => dispatch({ type: 'open', dialog });

  return (
    <section aria-label="服务类型" className="flex flex-col gap-5 p-6">
      <PageHeader
        title={
          <span className="flex items-center gap-2">
            服务类型 <Badge variant="outline">独立业务目录</Badge>
          </span>
        }
        description="平台级服务能力定义（如猛攻、陪玩、跑刀、代练、升级），可挂载至游戏和属性，也支持完全独立维护。"
        actions={
          <>
            {canManage ? (
              <Button onPress={() => open({ kind: 'create' })}>
                <Plus data-icon="inline-start" />
                新增服务类型
              </Button>
            ) : null}
            <TooltipTrigger>
              <Button
                variant="outline"
                size="icon"
                aria-label="刷新服务类型列表"
                isDisabled={list.isFetching}
                onPress={() => void list.refetch()}
              >
                <RefreshCw className={cn(list.isFetching && 'animate-spin')} />
              </Button>
              <TooltipContent>刷新数据</TooltipContent>
            </TooltipTrigger>
          </>
        }
      />

      <div className="flex flex-wrap items-center gap-3">
        <StatusSegments
          label="按状态筛选"
          value={filter.status}
          onChange={(value) => applyFilter({ ...filter, status: value })}
        />
        <TreeSelect
          aria-label="按游戏筛选"
          className="w-56"
          searchable
          options={[
            { value: 'ALL', label: '全部关联游戏' },
            ...referenceGames.map((game) => ({ value: game.documentId, label: game.name })),
          ]}
          value={filter.gameId}
          onValueChange={(value) => applyFilter({ ...filter, gameId: value ?? 'ALL' })}
        />
        <SearchBox
          label="搜索服务名称或编码"
          placeholder="搜索服务名称或编码..."
          value={typedKeyword}
          onChange={setTypedKeyword}
          onApply={(keyword) => applyFilter({ ...filter, keyword })}
        />
        <Button
          isDisabled={list.isFetching}
          onPress={() => applyFilter({ ...filter, keyword: typedKeyword.trim() })}
        >
          查询
        </Button>
        {filtered ? (
          <Button
            variant="outline"
            onPress={() => {
              setTypedKeyword('');
              applyFilter(noFilter);
            }}
          >
            重置
          </Button>
        ) : null}
      </div>
      <p className="flex flex-wrap gap-3 text-xs text-muted-foreground">
        <span>当前页 {rows.length} 项</span>
        <span>
          {statusLabel('ENABLED')} {enabledOnPage}
        </span>
        <span>
          {statusLabel('DISABLED')} {rows.length - enabledOnPage}
        </span>
        <span>删除规则：被游戏、属性或套餐绑定时不可删除；打手绑定不阻止删除且会自动解绑。</span>
      </p>

      {list.isPending ? (
        <PlaceholderCards minWidth={360} />
      ) : list.isError && !list.data ? (
        <div
          role="alert"
          className="flex min-h-40 flex-col items-center justify-center gap-2 rounded-xl border p-6"
        >
          <p className="font-medium">服务类型暂不可用</p>
          <p className="text-sm text-muted-foreground">请重试读取最新数据</p>
          <Button variant="outline" size="sm" onPress={() => void list.refetch()}>
            重试
          </Button>
        </div>
      ) : rows.length === 0 ? (
        <div className="flex min-h-48 flex-col items-center justify-center gap-2 rounded-xl border border-dashed p-6 text-center">
          <p className="font-medium">暂无服务类型</p>
          <p className="text-sm text-muted-foreground">
            {filtered
              ? '未找到符合当前筛选条件的服务类型，请调整或重置筛选。'
              : '服务类型由 Admin 统一按业务创建（例如猛攻、陪玩、跑刀），可根据需要随时新增。'}
          </p>
          {canManage ? <Button onPress={() => open({ kind: 'create' })}>新建第一个服务类型</Button> : null}
        </div>
      ) : (
        <div className="grid gap-4" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(360px, 1fr))' }}>
          {rows.map((row) => (
            <TypeCard key={row.documentId} row={row} canManage={canManage} onDialog={open} />
          ))}
        </div>
      )}

      <CatalogPager
        totalText={`共 ${list.data?.total ?? 0} 个服务类型`}
        page={page}
        pageCount={list.data?.pageCount ?? 0}
        isFetching={list.isFetching}
        onPageChange={setPage}
        pageText={(current, pages) => `${current} / ${pages}`}
      />

      <TypeFormDialog
        state={state}
        dispatch={dispatch}
        busy={save.isPending}
        locked={busy}
        referenceGames={referenceGames}
        onSubmit={submitForm}
      />
      <TypeStatusDialog
        state={state}
        dispatch={dispatch}
        busy={status.isPending}
        locked={busy}
        onSubmit={(row) =>
          status.mutate({
            row,
            reason: statusReason(state.reason, row.status === 'ENABLED' ? 'DISABLED' : 'ENABLED'),
          })
        }
      />
      <TypeDeleteDialog
        state={state}
        dispatch={dispatch}
        busy={remove.isPending}
        locked={busy}
        onSubmit={(row) => {
          const reason = state.reason.trim();
          if (reason.length < 5) {
            messageBus.warning('删除原因至少填写 5 个字');
            return;
          }
          remove.mutate({ row, reason });
        }}
      />
    </section>
  );
}

function Figure({ label, value, hint }: { label: string; value: string | number; hint?: string }) {
  const body = (
    <div className="flex flex-col items-center rounded-md bg-muted/50 px-2 py-1.5">
      <span className="text-base font-semibold tabular-nums">{value}</span>
      <span className="text-xs text-muted-foreground">{label}</span>
    </div>
  );
  if (!hint) return body;
  return (
    <TooltipTrigger>
      <Button variant="ghost" className="h-auto p-0">
        {body}
      </Button>
      <TooltipContent>{hint}</TooltipContent>
    </TooltipTrigger>
  );
}

function RefRow({
  title,
  empty,
  entries,
}: {
  title: string;
  empty: string;
  entries: { documentId: string; name: string }[];
}) {
  return (
    <div className="flex items-center gap-2 text-sm">
      <span className="w-24 shrink-0 text-muted-foreground">
        {title} ({entries.length})
      </span>
      {entries.length === 0 ? (
        <span className="text-xs text-muted-foreground">{empty}</span>
      ) : (
        <span className="flex min-w-0 flex-wrap items-center gap-1">
          {entries.slice(0, 2).map((entry) => (
            <EntryChip key={entry.documentId} entry={entry} />
          ))}
          <MoreEntries
            rest={entries.length - 2}
            label={`查看全部 ${entries.length} 个${title}`}
            heading={`全部${title}`}
            summary={`共 ${entries.length} 项`}
            entries={entries}
          />
        </span>
      )}
    </div>
  );
}

function TypeCard({
  row,
  canManage,
  onDialog,
}: {
  row: CatalogServiceType;
  canManage: boolean;
  onDialog: (dialog: TypeDialog) => void;
}) {
  const statusLabel = useStatusLabel();
  const refs = referenceCounts(row);
  const enabled = row.status === 'ENABLED';
  return (
    <article
      aria-label={row.name}
      data-service-type={row.code}
      className={cn('flex flex-col gap-3 rounded-xl border bg-card p-4 shadow-xs', !enabled && 'opacity-70')}
    >
      <header className="flex items-start gap-3">
        <span className="flex size-10 items-center justify-center rounded-lg bg-sidebar-primary/10 text-sidebar-primary">
          <Tags className="size-5" aria-hidden />
        </span>
        <div className="min-w-0 flex-1">
          <p className="flex items-center gap-2 font-semibold">
            <span className="truncate">{row.name}</span>
            <span className="text-xs text-muted-foreground">#{row.sortOrder ?? 0}</span>
          </p>
          <p className="text-xs text-muted-foreground">{row.code}</p>
        </div>
        <Badge variant={enabled ? 'secondary' : 'outline'}>{statusLabel(row.status)}</Badge>
        {canManage ? (
          <ActionMenu
            label={`${row.name} 操作菜单`}
            items={[
              { id: 'edit', label: '编辑资料' },
              { id: 'status', label: enabled ? '停用类型' : '启用类型' },
              { id: 'delete', label: '删除类型', variant: 'destructive' },
            ]}
            onAction={(id) =>
              onDialog(
                id === 'edit'
                  ? { kind: 'edit', row }
                  : id === 'status'
                    ? { kind: 'status', row }
                    : { kind: 'delete', row },
              )
            }
          />
        ) : null}
      </header>
      <p className="line-clamp-2 min-h-10 text-sm text-muted-foreground">
        {row.intro ?? '暂无服务说明与业务定位。'}
      </p>
      <div className="grid grid-cols-4 gap-2">
        <Figure label="游戏" value={refs.games} />
        <Figure label="属性" value={refs.attributes} />
        <Figure label="套餐" value={refs.packages} />
        <Figure
          label="打手"
          value="随删解绑"
          hint="打手技能绑定不阻止删除；删除此类型后系统会自动解除打手对应绑定。"
        />
      </div>
      <RefRow title="关联游戏" empty="未关联游戏" entries={row.games ?? []} />
      <RefRow title="关联属性" empty="未关联属性" entries={row.attributes ?? []} />
      {refs.total > 0 ? (
        <p className="flex justify-between rounded-md bg-amber-500/10 px-3 py-2 text-xs text-amber-700 dark:text-amber-300">
          <span>目录/套餐引用中 ({refs.total} 处)</span>
          <span>删除需先解绑</span>
        </p>
      ) : (
        <p className="flex justify-between rounded-md bg-emerald-500/10 px-3 py-2 text-xs text-emerald-700 dark:text-emerald-300">
          <span>独立无引用</span>
          <span>可安全删除</span>
        </p>
      )}
      {canManage ? (
        <footer className="mt-auto flex items-center justify-end gap-2 border-t pt-3">
          <Button size="sm" variant="outline" onPress={() => onDialog({ kind: 'edit', row })}>
            编辑
          </Button>
          <Button size="sm" variant="outline" onPress={() => onDialog({ kind: 'status', row })}>
            {enabled ? '停用' : '启用'}
          </Button>
          <TooltipTrigger>
            <Button
              size="icon-sm"
              variant="ghost"
              aria-label={`删除服务类型 ${row.name}`}
              onPress={() => onDialog({ kind: 'delete', row })}
            >
              <Trash2 className="text-destructive" />
            </Button>
            <TooltipContent>
              {refs.total > 0
                ? `当前已被 ${refs.total} 处目录/套餐引用，直接删除将触发后端拦截`
                : '删除服务类型（打手绑定将自动解除）'}
            </TooltipContent>
          </TooltipTrigger>
        </footer>
      ) : null}
    </article>
  );
}

interface DialogPartProps {
  state: DialogState;
  dispatch: (event: DialogEvent) => void;
  busy: boolean;
  locked: boolean;
}

function TypeFormDialog({
  state,
  dispatch,
  busy,
  locked,
  referenceGames,
  onSubmit,
}: DialogPartProps & { referenceGames: readonly CatalogGame[]; onSubmit: () => void }) {
  const { dialog, form } = state;
  const open = dialog.kind === 'create' || dialog.kind === 'edit';
  const editing = dialog.kind === 'edit' ? dialog.row : undefined;
  const close = () => dispatch({ type: 'close' });
  const referenceOptions = useReferenceOptions(referenceGames);
  const games = referenceGames.filter((game) => matchesFilter(state.gameFilter, game.name, game.code));
  const options = referenceOptions.filter((option) =>
    matchesFilter(state.attributeFilter, option.name, option.code, option.gameName, option.pathLabel),
  );
  return (
    <Dialog open={open} onOpenChange={(next) => !next && !locked && close()}>
      <DialogContent dismissable={!locked} showCloseButton={!locked} className="sm:max-w-2xl">
        <DialogHeader>
          <DialogTitle>{editing ? `编辑服务类型: ${editing.name}` : '新建服务类型'}</DialogTitle>
          <DialogDescription>
            服务类型属于全局独立业务分类。保存后即可在游戏与属性配置中快速挂载。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="grid gap-4">
          <div className="grid gap-4 sm:grid-cols-2">
            <FormField id="type-code" label="服务编码 *">
              <Input
                id="type-code"
                maxLength={50}
                placeholder="例如 peiwan / meng-gong"
                readOnly={Boolean(editing)}
                value={form.code}
                onChange={(event) =>
                  dispatch({ type: 'form', patch: { code: event.target.value.toLowerCase() } })
                }
              />
              <p className="text-xs text-muted-foreground">
                {editing ? '业务编码创建后不可修改' : '以小写字母开头，2-50 位小写字母/数字/短横线'}
              </p>
            </FormField>
            <FormField id="type-name" label="服务名称 *">
              <Input
                id="type-name"
                maxLength={80}
                placeholder="例如 陪玩 / 猛攻 / 跑刀"
                value={form.name}
                onChange={(event) => dispatch({ type: 'form', patch: { name: event.target.value } })}
              />
              <p className="text-xs text-muted-foreground">用于客户端展示的标准业务名称</p>
            </FormField>
          </div>
          <FormField id="type-sort" label="排序权重">
            <Input
              id="type-sort"
              inputMode="numeric"
              className="w-32"
              value={form.sortOrder}
              onChange={(event) => dispatch({ type: 'form', patch: { sortOrder: event.target.value } })}
            />
            <p className="text-xs text-muted-foreground">数字越小在前端展示越靠前</p>
          </FormField>
          <FormField id="type-intro" label="服务简介与定位说明">
            <Textarea
              id="type-intro"
              rows={3}
              maxLength={1000}
              placeholder="填写此服务类型的具体业务定义、履约特点或面向用户的说明..."
              value={form.intro}
              onChange={(event) => dispatch({ type: 'form', patch: { intro: event.target.value } })}
            />
          </FormField>
          <Tabs
            selectedKey={state.tab}
            onSelectionChange={(key) =>
              dispatch({ type: 'patch', patch: { tab: key === 'attributes' ? 'attributes' : 'games' } })
            }
          >
            <TabsList aria-label="挂载">
              <TabsTrigger id="games">挂载游戏 ({form.gameIds.length})</TabsTrigger>
              <TabsTrigger id="attributes">挂载属性节点 ({form.attributeIds.length})</TabsTrigger>
            </TabsList>
            <TabsContent id="games">
              <SelectionList
                label="挂载游戏"
                filter={state.gameFilter}
                onFilter={(gameFilter) => dispatch({ type: 'patch', patch: { gameFilter } })}
                placeholder="筛选游戏..."
                items={games.map((game) => ({
                  id: game.documentId,
                  primary: game.name,
                  secondary: game.code,
                }))}
                allIds={referenceGames.map((game) => game.documentId)}
                selected={form.gameIds}
                onChange={(gameIds) => dispatch({ type: 'form', patch: { gameIds } })}
                emptyText="未找到匹配的游戏"
              />
            </TabsContent>
            <TabsContent id="attributes">
              <SelectionList
                label="挂载属性节点"
                filter={state.attributeFilter}
                onFilter={(attributeFilter) => dispatch({ type: 'patch', patch: { attributeFilter } })}
                placeholder="筛选属性或地图..."
                items={options.map((option) => ({
                  id: option.id,
                  primary: option.name,
                  secondary: `${option.pathLabel} · ${option.gameName}`,
                }))}
                allIds={referenceOptions.map((option) => option.id)}
                selected={form.attributeIds}
                onChange={(attributeIds) => dispatch({ type: 'form', patch: { attributeIds } })}
                emptyText="未找到匹配的属性"
              />
            </TabsContent>
          </Tabs>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={locked} onPress={close}>
            取消
          </Button>
          <Button isDisabled={locked} onPress={onSubmit}>
            <Spinner busy={busy} />
            {editing ? '保存服务类型资料' : '确认创建服务类型'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function TypeStatusDialog({
  state,
  dispatch,
  busy,
  locked,
  onSubmit,
}: DialogPartProps & { onSubmit: (row: CatalogServiceType) => void }) {
  const row = state.dialog.kind === 'status' ? state.dialog.row : undefined;
  const disabling = row?.status === 'ENABLED';
  const close = () => dispatch({ type: 'close' });
  return (
    <Dialog open={Boolean(row)} onOpenChange={(next) => !next && !locked && close()}>
      <DialogContent dismissable={!locked} showCloseButton={!locked}>
        <DialogHeader>
          <DialogTitle>{disabling ? '停用服务类型' : '启用服务类型'}</DialogTitle>
          <DialogDescription>
            {disabling
              ? '停用后，所有挂载了该服务类型的游戏及属性将禁止新增该服务下的定制订单。'
              : '启用后，挂载了该服务类型的游戏及套餐将正常对外提供服务。'}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="grid gap-3">
          <div className="rounded-lg border bg-muted/40 p-3">
            <p className="font-medium">{row?.name}</p>
            <p className="text-xs text-muted-foreground">{row?.code}</p>
          </div>
          <FormField id="type-status-reason" label="变更原因说明 (选填)">
            <Textarea
              id="type-status-reason"
              rows={3}
              maxLength={1000}
              placeholder="填写本次状态变更的业务原因..."
              value={state.reason}
              onChange={(event) => dispatch({ type: 'patch', patch: { reason: event.target.value } })}
            />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={locked} onPress={close}>
            取消
          </Button>
          <Button
            variant={disabling ? 'destructive' : 'default'}
            isDisabled={locked}
            onPress={() => row && onSubmit(row)}
          >
            <Spinner busy={busy} />
            {disabling ? '确认停用' : '确认启用'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function TypeDeleteDialog({
  state,
  dispatch,
  busy,
  locked,
  onSubmit,
}: DialogPartProps & { onSubmit: (row: CatalogServiceType) => void }) {
  const row = state.dialog.kind === 'delete' ? state.dialog.row : undefined;
  const refs = row ? referenceCounts(row) : undefined;
  const referenced = (refs?.total ?? 0) > 0;
  const close = () => dispatch({ type: 'close' });
  return (
    <Dialog open={Boolean(row)} onOpenChange={(next) => !next && !locked && close()}>
      <DialogContent dismissable={!locked} showCloseButton={!locked}>
        <DialogHeader>
          <DialogTitle>删除服务类型</DialogTitle>
          <DialogDescription>此操作将彻底删除「{row?.name}」。</DialogDescription>
        </DialogHeader>
        <DialogBody className="grid gap-3">
          {referenced ? (
            <div
              role="alert"
              className="rounded-md border border-destructive/40 bg-destructive/10 p-3 text-sm"
            >
              <p className="font-medium">⚠️ 存在目录引用阻止删除：</p>
              <p>
                当前该类型仍被关联于 {refs?.games} 个游戏、{refs?.attributes} 项属性及 {refs?.packages}{' '}
                种套餐。 后端将直接拒绝删除请求，请先前往对应详情解除绑定。
              </p>
            </div>
          ) : (
            <div className="rounded-md border border-emerald-500/40 bg-emerald-500/10 p-3 text-sm">
              <p className="font-medium">✅ 独立安全删除：</p>
              <p>当前无游戏、属性或套餐挂载。删除后，后端将自动清除打手技能中对应的历史绑定记录。</p>
            </div>
          )}
          <FormField id="type-delete-reason" label="删除原因 (至少 5 个字) *">
            <Textarea
              id="type-delete-reason"
              rows={3}
              maxLength={1000}
              placeholder="请详细说明删除此服务类型的原因..."
              value={state.reason}
              onChange={(event) => dispatch({ type: 'patch', patch: { reason: event.target.value } })}
            />
            <ReasonShortfall text={state.reason} />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={locked} onPress={close}>
            取消
          </Button>
          <Button
            variant="destructive"
            isDisabled={locked || referenced}
            onPress={() => row && onSubmit(row)}
          >
            <Spinner busy={busy} />
            确认删除
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
