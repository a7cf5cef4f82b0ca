// Dictionary management: the list on the left, the selected dictionary with its items on the
// right. Every change reloads the console's own dictionaries, so labels change at once.
import { useEffect, useReducer, useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { ArrowDown, ArrowUp, Braces, Database, FileLock2, RefreshCw } from 'lucide-react';
import { isApiError } from '@/api/client';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { DataTable } from '@/components/ui/data-table';
import { Input } from '@/components/ui/input';
import { ListSearchActions } from '@/components/ui/list-page-parts';
import { PageHeader } from '@/components/ui/page-header';
import { Textarea } from '@/components/ui/textarea';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { DictionaryBadge, DictionarySelect } from '@/dictionaries';
import { useClampPage } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import {
  dictionaryApi,
  dictionaryKeys,
  dictionaryListQuery,
  emptyDictionaryFilter,
  type DictionaryDefinition,
  type DictionaryFilter,
  type DictionaryItemRecord,
} from './dictionaries-api';
import { AudienceBadges, DefinitionDialog, ExtraViewer, ItemDialog, StatusDialog } from './DictionaryDialogs';
import {
  ORDER_LOCK_REFRESH,
  ORDER_LOCK_SWITCH,
  canEditDictionary,
  dictionaryPageReducer,
  initialDictionaryPageState,
  nextItemSortOrder,
  reconcileSelection,
  reorderPayload,
} from './dictionary-page-model';
import {
  emptyDictionaryDraft,
  emptyItemDraft,
  parseDictionaryExtra,
  readSortOrder,
  type DictionaryDraft,
  type DictionaryItemDraft,
} from './dictionary-validation';

type DefinitionDialogState = { mode: 'create' | 'edit'; draft: DictionaryDraft } | null;
type ItemDialogState = {
  mode: 'create' | 'edit';
  draft: DictionaryItemDraft;
  item?: DictionaryItemRecord;
} | null;

const statusTone: Record<string, string> = {
  ENABLED: 'border-emerald-500/40 bg-emerald-500/10 text-emerald-700 dark:text-emerald-300',
  DRAFT: 'border-amber-500/40 bg-amber-500/10 text-amber-700 dark:text-amber-300',
  DISABLED: 'border-rose-500/40 bg-rose-500/10 text-rose-700 dark:text-rose-300',
};

const emptyOrNull = (text: string) => (text.trim() === '' ? null : text.trim());

export function DictionariesPage() {
  const permissions = usePermissions();
  const canManage = permissions.has('dictionary.manage');
  const queryClient = useQueryClient();
  const [filterDraft, setFilterDraft] = useState<DictionaryFilter>(emptyDictionaryFilter);
  const [filter, setFilter] = useState<DictionaryFilter>(emptyDictionaryFilter);
  const [page, setPage] = useState(1);
  const [pageSize] = useState(20);
  const [state, dispatch] = useReducer(dictionaryPageReducer, initialDictionaryPageState);
  const [definitionDialog, setDefinitionDialog] = useState<DefinitionDialogState>(null);
  const [itemDialog, setItemDialog] = useState<ItemDialogState>(null);
  const [statusTarget, setStatusTarget] = useState<{
    item: DictionaryItemRecord;
    status: 'ENABLED' | 'DISABLED';
  } | null>(null);
  const [extraItem, setExtraItem] = useState<DictionaryItemRecord | null>(null);

  const list = useQuery({
    queryKey: dictionaryKeys.list(filter, page, pageSize),
    queryFn: ({ signal }) =>
      dictionaryApi.listDictionaries(dictionaryListQuery(filter, page, pageSize), signal),
  });
  const codes = list.data?.items.map((d) => d.code) ?? [];
  const selected = state.selectedCode;
  const detail = useQuery({
    queryKey: dictionaryKeys.detail(selected ?? ''),
    queryFn: ({ signal }) => dictionaryApi.getDictionary(selected ?? '', signal),
    enabled: selected !== null,
  });
  const definition = selected !== null ? detail.data : undefined;
  const editable = canEditDictionary(canManage, definition);
  const locked = state.orderChanged;

  const codesKey = codes.join(',');
  useEffect(() => {
    if (!list.data) return;
    const next = reconcileSelection(
      selected,
      list.data.items.map((d) => d.code),
    );
    if (next !== selected) dispatch({ type: 'select', code: next });
    // The codes stand for the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [codesKey, list.data]);
  useClampPage(list.data?.pageCount, page, setPage);
  useEffect(() => {
    if (detail.data) dispatch({ type: 'detailLoaded', items: detail.data.items ?? [] });
  }, [detail.data]);

  const refreshAll = async (code?: string) => {
    await Promise.all([
      queryClient.invalidateQueries({ queryKey: dictionaryKeys.listFamily }),
      queryClient.invalidateQueries({ queryKey: dictionaryKeys.businessSemantics }),
      code ? queryClient.invalidateQueries({ queryKey: dictionaryKeys.detail(code) }) : Promise.resolve(),
    ]);
  };
  const onWriteError = (error: unknown) => {
    if (isApiError(error) && error.code === 'DICTIONARY_VERSION_CONFLICT') {
      void refreshAll(selected ?? undefined);
      messageBus.warning('检测到字典版本已被更新，已自动刷新至最新数据');
      return;
    }
    messageBus.error(error instanceof Error && error.message ? error.message : '字典操作失败');
  };
  const mutationMeta = { suppressGlobalError: true };

  const saveDefinition = useMutation({
    meta: mutationMeta,
    mutationFn: async (dialog: NonNullable<DefinitionDialogState>) => {
      const { draft } = dialog;
      const common = {
        name: draft.name.trim(),
        description: emptyOrNull(draft.description),
        audiences: draft.audiences,
        sortOrder: readSortOrder(draft.sortOrder) ?? 0,
        reason: draft.reason.trim(),
      };
      if (dialog.mode === 'create')
        return dictionaryApi.createDictionary({ ...common, code: draft.code.trim().toUpperCase() });
      if (!definition) throw new Error('字典操作失败');
      return dictionaryApi.updateDictionary(definition.code, {
        ...common,
        status: draft.status,
        expectedVersion: definition.version,
      });
    },
    onSuccess: async (saved, dialog) => {
      if (!state.orderChanged) dispatch({ type: 'select', code: saved.code });
      setDefinitionDialog(null);
      await refreshAll(saved.code);
      messageBus.success(dialog.mode === 'create' ? '开放型字典已创建' : '字典定义已成功更新');
    },
    onError: onWriteError,
  });

  const saveItem = useMutation({
    meta: mutationMeta,
    mutationFn: async (dialog: NonNullable<ItemDialogState>) => {
      if (!definition) throw new Error('字典操作失败');
      const { draft } = dialog;
      const extra = parseDictionaryExtra(draft.extra);
      if (!extra.ok) throw new Error(extra.message);
      const body = {
        label: draft.label.trim(),
        description: emptyOrNull(draft.description),
        color: emptyOrNull(draft.color.toUpperCase()),
        extra: extra.value,
        sortOrder: readSortOrder(draft.sortOrder) ?? 0,
        reason: draft.reason.trim(),
      };
      if (dialog.mode === 'create')
        return dictionaryApi.createDictionaryItem(definition.code, {
          ...body,
          value: draft.value.trim().toUpperCase(),
          expectedVersion: definition.version,
        });
      return dictionaryApi.updateDictionaryItem(definition.code, dialog.item?.value ?? '', {
        ...body,
        expectedVersion: dialog.item?.version,
      });
    },
    onSuccess: async (_saved, dialog) => {
      setItemDialog(null);
      await refreshAll(definition?.code);
      messageBus.success(dialog.mode === 'create' ? '字典项已创建并进入草稿状态' : '字典项信息已更新');
    },
    onError: onWriteError,
  });

  const setStatus = useMutation({
    meta: mutationMeta,
    mutationFn: async ({ reason }: { reason: string }) => {
      if (!definition || !statusTarget) throw new Error('字典操作失败');
      return dictionaryApi.setDictionaryItemStatus(definition.code, statusTarget.item.value, {
        status: statusTarget.status,
        expectedVersion: statusTarget.item.version,
        reason,
      });
    },
    onSuccess: async () => {
      setStatusTarget(null);
      await refreshAll(definition?.code);
      messageBus.success('字典项状态已更新');
    },
    onError: onWriteError,
  });

  const saveOrder = useMutation({
    meta: mutationMeta,
    mutationFn: async () => {
      if (!definition) throw new Error('字典操作失败');
      return dictionaryApi.reorderDictionaryItems(definition.code, {
        items: reorderPayload(state.workingItems),
        expectedVersion: definition.version,
        reason: state.orderReason.trim(),
      });
    },
    onSuccess: async (saved) => {
      queryClient.setQueryData(dictionaryKeys.detail(saved.code), saved);
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: dictionaryKeys.listFamily }),
        queryClient.invalidateQueries({ queryKey: dictionaryKeys.businessSemantics }),
      ]);
      messageBus.success('字典项排序已保存，版本号已同步更新');
    },
    onError: onWriteError,
  });

  const choose = (code: string) => {
    if (locked) {
      if (code !== selected) messageBus.warning(ORDER_LOCK_SWITCH);
      return;
    }
    dispatch({ type: 'select', code });
  };
  const refresh = () => {
    if (locked) {
      messageBus.warning(ORDER_LOCK_REFRESH);
      return;
    }
    void list.refetch();
    if (selected) void detail.refetch();
  };
  const applyFilter = (next: DictionaryFilter) => {
    setFilter(next);
    setPage(1);
  };

  const itemColumns: ColumnDef<DictionaryItemRecord>[] = [
    {
      id: 'order',
      header: '顺序',
      cell: ({ row }) => (
        <span className="flex items-center gap-1">
          <span className="w-6 tabular-nums text-muted-foreground">{row.index + 1}</span>
          {editable && (
            <>
              <Button
                variant="ghost"
                size="icon"
                aria-label="上移"
                isDisabled={row.index === 0 || saveOrder.isPending}
                onPress={() => dispatch({ type: 'move', index: row.index, by: -1 })}
              >
                <ArrowUp />
              </Button>
              <Button
                variant="ghost"
                size="icon"
                aria-label="下移"
                isDisabled={row.index === state.workingItems.length - 1 || saveOrder.isPending}
                onPress={() => dispatch({ type: 'move', index: row.index, by: 1 })}
              >
                <ArrowDown />
              </Button>
            </>
          )}
        </span>
      ),
    },
    {
      id: 'item',
      header: '字典项',
      cell: ({ row }) => (
        <span className="flex flex-col">
          <span className="font-medium">{row.original.label}</span>
          <span className="font-mono text-xs text-muted-foreground">{row.original.value}</span>
          {row.original.description && (
            <span className="text-xs text-muted-foreground">{row.original.description}</span>
          )}
        </span>
      ),
    },
    {
      id: 'status',
      header: '状态',
      cell: ({ row }) => (
        <Badge variant="outline" className={statusTone[row.original.status]}>
          {row.original.status === 'ENABLED' ? '已启用' : row.original.status === 'DRAFT' ? '草稿' : '已停用'}
        </Badge>
      ),
    },
    {
      id: 'color',
      header: '展示颜色',
      cell: ({ row }) =>
        row.original.color && /^#[0-9A-F]{6}$/i.test(row.original.color) ? (
          <span className="flex items-center gap-1.5 text-xs">
            <span
              className="size-4 rounded border"
              style={{ backgroundColor: row.original.color }}
              aria-hidden="true"
            />
            {row.original.color}
          </span>
        ) : (
          '—'
        ),
    },
    { id: 'version', header: '版本', cell: ({ row }) => `v${row.original.version}` },
    {
      id: 'actions',
      header: '操作',
      cell: ({ row }) => {
        const item = row.original;
        const hasExtra = Object.keys(item.extra).length > 0;
        return (
          <span className="flex items-center gap-1">
            <TooltipTrigger>
              <Button
                variant="ghost"
                size="icon"
                aria-label={hasExtra ? '查看扩展数据 (JSON)' : '无扩展数据'}
                className={cn(hasExtra && 'text-primary')}
                onPress={() => setExtraItem(item)}
              >
                <Braces />
              </Button>
              <TooltipContent>{hasExtra ? '查看扩展数据 (JSON)' : '无扩展数据'}</TooltipContent>
            </TooltipTrigger>
            {editable ? (
              <>
                <Button
                  variant="outline"
                  size="sm"
                  isDisabled={locked}
                  onPress={() =>
                    setItemDialog({
                      mode: 'edit',
                      item,
                      draft: {
                        value: item.value,
                        label: item.label,
                        description: item.description ?? '',
                        color: item.color ?? '',
                        extra: JSON.stringify(item.extra, null, 2),
                        sortOrder: String(item.sortOrder),
                        reason: '',
                      },
                    })
                  }
                >
                  编辑
                </Button>
                <Button
                  variant={item.status === 'ENABLED' ? 'destructive' : 'outline'}
                  size="sm"
                  isDisabled={locked}
                  onPress={() =>
                    setStatusTarget({ item, status: item.status === 'ENABLED' ? 'DISABLED' : 'ENABLED' })
                  }
                >
                  {item.status === 'ENABLED' ? '停用' : '启用'}
                </Button>
              </>
            ) : (
              <span className="text-xs text-muted-foreground">只读</span>
            )}
          </span>
        );
      },
    },
  ];

  const total = list.data?.total ?? 0;
  const pageCount = list.data?.pageCount ?? 0;
  return (
    <section aria-label="字典管理" className="flex min-h-0 flex-col gap-4 p-6">
      <PageHeader
        title={
          <span className="flex items-center gap-2">
            字典管理
            {!canManage && <Badge variant="secondary">只读模式</Badge>}
          </span>
        }
        description="统一管理代码锁定字典（源码定义，只读）与数据库开放字典（支持版本乐观锁、审计追踪与字典项生命周期）。"
        actions={
          <>
            {canManage && (
              <Button
                isDisabled={locked}
                onPress={() => setDefinitionDialog({ mode: 'create', draft: emptyDictionaryDraft })}
              >
                新建字典
              </Button>
            )}
            <Button variant="outline" size="icon" aria-label="刷新字典" onPress={refresh}>
              <RefreshCw className={cn((list.isFetching || detail.isFetching) && 'animate-spin')} />
            </Button>
          </>
        }
      />
      <div className="flex flex-wrap items-end gap-2">
        <Input
          aria-label="关键字"
          className="w-56"
          placeholder="编码 / 名称"
          value={filterDraft.keyword}
          onChange={(event) => setFilterDraft({ ...filterDraft, keyword: event.target.value })}
        />
        <DictionarySelect
          aria-label="来源"
          className="w-40"
          code="DICTIONARY_SOURCE"
          prependOptions={[{ value: 'ALL', label: '全部来源' }]}
          value={filterDraft.source}
          onValueChange={(value) => setFilterDraft({ ...filterDraft, source: value ?? 'ALL' })}
        />
        <DictionarySelect
          aria-label="状态"
          className="w-40"
          code="DICTIONARY_DEFINITION_STATUS"
          prependOptions={[{ value: 'ALL', label: '全部状态' }]}
          value={filterDraft.status}
          onValueChange={(value) => setFilterDraft({ ...filterDraft, status: value ?? 'ALL' })}
        />
        {locked ? (
          <span className="text-xs text-muted-foreground">排序未保存，查询已暂停</span>
        ) : (
          <ListSearchActions
            onSearch={() => applyFilter(filterDraft)}
            onReset={() => {
              setFilterDraft(emptyDictionaryFilter);
              applyFilter(emptyDictionaryFilter);
            }}
          />
        )}
      </div>
      <div className="grid min-h-0 grid-cols-[18rem_minmax(0,1fr)] gap-4">
        <aside aria-label="字典列表" className="flex min-h-0 flex-col gap-2 rounded-lg border p-3">
          <div className="flex items-center justify-between text-sm">
            <span className="font-semibold">字典列表</span>
            <span className="text-xs text-muted-foreground">共 {total} 个</span>
          </div>
          <ul className="flex min-h-0 flex-col gap-1 overflow-auto">
            {list.data?.items.length === 0 && (
              <li className="p-2 text-sm text-muted-foreground">没有找到匹配的字典</li>
            )}
            {list.data?.items.map((d: DictionaryDefinition) => (
              <li key={d.code}>
                <button
                  type="button"
                  data-dictionary-code={d.code}
                  aria-current={d.code === selected}
                  onClick={() => choose(d.code)}
                  className={cn(
                    'flex w-full items-start gap-2 rounded-md border p-2 text-left text-sm hover:bg-accent',
                    d.code === selected && 'border-primary bg-accent',
                    !d.mutable && 'text-rose-700 dark:text-rose-300',
                  )}
                >
                  {d.mutable ? (
                    <Database className="mt-0.5 size-4 shrink-0" />
                  ) : (
                    <FileLock2 className="mt-0.5 size-4 shrink-0" />
                  )}
                  <span className="flex min-w-0 flex-col">
                    <span className="flex items-center gap-1 font-medium">
                      {d.name}
                      <DictionaryBadge
                        code="DICTIONARY_DEFINITION_STATUS"
                        value={d.status}
                        variant="outline"
                      />
                    </span>
                    <span className="truncate font-mono text-xs text-muted-foreground">{d.code}</span>
                    <span className="text-xs text-muted-foreground">{`${d.itemCount ?? 0} 项 · v${d.version}`}</span>
                  </span>
                </button>
              </li>
            ))}
          </ul>
          <div className="flex items-center justify-between text-xs">
            <Button
              variant="outline"
              size="sm"
              isDisabled={locked || page <= 1}
              onPress={() => setPage(page - 1)}
            >
              上一页
            </Button>
            <span>{`${pageCount > 0 ? page : 1} / ${Math.max(pageCount, 1)}`}</span>
            <Button
              variant="outline"
              size="sm"
              isDisabled={locked || page >= pageCount}
              onPress={() => setPage(page + 1)}
            >
              下一页
            </Button>
          </div>
        </aside>
        <div className="flex min-h-0 flex-col gap-3 rounded-lg border p-4" aria-label="字典详情">
          {!definition ? (
            <p className="text-sm text-muted-foreground">请从左侧选择一个字典以查看详情</p>
          ) : (
            <>
              {!definition.mutable && (
                <div role="note" className="rounded-md border border-rose-500/40 bg-rose-500/10 p-3 text-sm">
                  <strong>代码锁定字典：</strong>
                  该字典由后端源码直接维护，整页为只读状态，不可修改定义、字典项或调整排序。
                </div>
              )}
              <div className="flex flex-wrap items-start justify-between gap-2">
                <div className="flex flex-col gap-1">
                  <h2 className="flex items-center gap-2 text-lg font-semibold">
                    {definition.name}
                    <DictionaryBadge code="DICTIONARY_SOURCE" value={definition.source} variant="outline" />
                    <DictionaryBadge
                      code="DICTIONARY_DEFINITION_STATUS"
                      value={definition.status}
                      variant="outline"
                    />
                    <Badge variant="secondary">{`v${definition.version}`}</Badge>
                    {!definition.mutable && <Badge variant="destructive">只读锁定</Badge>}
                  </h2>
                  <p className="text-sm text-muted-foreground">
                    {definition.description ?? '暂无字典详细描述'}
                  </p>
                  <p className="flex flex-wrap items-center gap-2 text-xs">
                    <span className="font-mono">{definition.code}</span>
                    <span>可见调用面：</span>
                    <AudienceBadges audiences={definition.audiences} />
                  </p>
                </div>
                {editable && (
                  <div className="flex gap-2">
                    <Button
                      variant="outline"
                      isDisabled={locked}
                      onPress={() =>
                        setDefinitionDialog({
                          mode: 'edit',
                          draft: {
                            code: definition.code,
                            name: definition.name,
                            description: definition.description ?? '',
                            audiences: definition.audiences,
                            status: definition.status,
                            sortOrder: String(definition.sortOrder),
                            reason: '',
                          },
                        })
                      }
                    >
                      编辑定义
                    </Button>
                    <Button
                      isDisabled={locked}
                      onPress={() =>
                        setItemDialog({
                          mode: 'create',
                          draft: {
                            ...emptyItemDraft,
                            sortOrder: String(nextItemSortOrder(state.workingItems)),
                          },
                        })
                      }
                    >
                      新增字典项
                    </Button>
                  </div>
                )}
              </div>
              <DataTable
                ariaLabel="字典项"
                columns={itemColumns}
                data={state.workingItems}
                emptyText="该字典暂无任何字典项配置"
                getRowId={(item) => item.value}
              />
              {state.orderChanged && (
                <div
                  className="flex flex-col gap-2 rounded-md border border-amber-500/40 bg-amber-500/10 p-3"
                  role="region"
                  aria-label="排序调整"
                >
                  <strong className="text-sm">字典项顺序已调整（未保存）</strong>
                  <span className="text-xs text-muted-foreground">
                    {`提交时将统一更新全部 ${state.workingItems.length} 项的排序值，并使变动项版本递增。`}
                  </span>
                  <Textarea
                    aria-label="排序变更原因"
                    value={state.orderReason}
                    maxLength={3000}
                    onChange={(event) => dispatch({ type: 'orderReason', text: event.target.value })}
                  />
                  <div className="flex justify-end gap-2">
                    <Button
                      variant="outline"
                      isDisabled={saveOrder.isPending}
                      onPress={() => dispatch({ type: 'undoOrder', items: definition.items ?? [] })}
                    >
                      撤销
                    </Button>
                    <Button
                      isDisabled={saveOrder.isPending || state.orderReason.trim().length < 5}
                      onPress={() => saveOrder.mutate()}
                    >
                      保存排序
                    </Button>
                  </div>
                </div>
              )}
            </>
          )}
        </div>
      </div>
      {definitionDialog && (
        <DefinitionDialog
          mode={definitionDialog.mode}
          draft={definitionDialog.draft}
          onDraft={(draft) => setDefinitionDialog({ ...definitionDialog, draft })}
          busy={saveDefinition.isPending}
          onClose={() => setDefinitionDialog(null)}
          onSubmit={() => saveDefinition.mutate(definitionDialog)}
        />
      )}
      {itemDialog && (
        <ItemDialog
          mode={itemDialog.mode}
          draft={itemDialog.draft}
          onDraft={(draft) => setItemDialog({ ...itemDialog, draft })}
          busy={saveItem.isPending}
          onClose={() => setItemDialog(null)}
          onSubmit={() => saveItem.mutate(itemDialog)}
        />
      )}
      {statusTarget && (
        <StatusDialog
          item={statusTarget.item}
          status={statusTarget.status}
          busy={setStatus.isPending}
          onClose={() => setStatusTarget(null)}
          onSubmit={(reason) => setStatus.mutate({ reason })}
        />
      )}
      {extraItem && <ExtraViewer item={extraItem} onClose={() => setExtraItem(null)} />}
    </section>
  );
}
