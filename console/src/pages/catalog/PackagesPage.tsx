// "套餐中心": packages with their key figures, the editor sheet with its relation pickers, the
// status, delete and copy dialogs, and the order-form field manager.
import { useMemo, useReducer, useState } from 'react';
import { keepPreviousData, useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import {
  Copy,
  ListChecks,
  Package,
  Pencil,
  Plus,
  Power,
  PowerOff,
  RefreshCw,
  Search,
  Trash2,
  X,
} from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { Checkbox } from '@/components/ui/checkbox';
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
import {
  Sheet,
  SheetBody,
  SheetContent,
  SheetDescription,
  SheetFooter,
  SheetHeader,
  SheetTitle,
} from '@/components/ui/sheet';
import { Switch } from '@/components/ui/switch';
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
  type CatalogPackage,
  type CatalogStatus,
  type PackageInput,
} from './catalog-api';
import {
  CatalogPager,
  errorMessage,
  PlaceholderCards,
  ReasonShortfall,
  Spinner,
  useStatusLabel,
  type StatusChoice,
} from './catalog-parts';
import { PackageFieldManager } from './PackageFieldManager';
import {
  allSelected,
  emptyPackageForm,
  formatPackageDuration,
  formatPackagePrice,
  formatPackageRate,
  isGlobalPackage,
  PACKAGE_PAGE_SIZE,
  packageFormFromRow,
  serviceTypePickerItems,
  toggleAll,
  validatePackageForm,
  type PackageForm,
  type PickerItem,
} from './package-form';
import { useReferenceGames } from './reference-games';
import { matchesFilter, toggleId, type AttributeOption } from './types';

type PackageDialog =
  | { kind: 'none' }
  | { kind: 'create' }
  | { kind: 'edit'; row: CatalogPackage }
  | { kind: 'status'; row: CatalogPackage }
  | { kind: 'delete'; row: CatalogPackage }
  | { kind: 'copy'; row: CatalogPackage }
  | { kind: 'fields'; row: CatalogPackage };

interface DialogState {
  dialog: PackageDialog;
  form: PackageForm;
  reason: string;
  copyCode: string;
  copyName: string;
}

type DialogEvent =
  | { type: 'open'; dialog: PackageDialog }
  | { type: 'close' }
  | { type: 'patch'; patch: Partial<Omit<DialogState, 'dialog'>> }
  | { type: 'form'; patch: Partial<PackageForm> };

const closed: DialogState = {
  dialog: { kind: 'none' },
  form: emptyPackageForm,
  reason: '',
  copyCode: '',
  copyName: '',
};

function dialogReducer(state: DialogState, event: DialogEvent): DialogState {
  switch (event.type) {
    case 'open': {
      const { dialog } = event;
      return {
        ...closed,
        dialog,
        form: dialog.kind === 'edit' ? packageFormFromRow(dialog.row) : emptyPackageForm,
        copyCode: dialog.kind === 'copy' ? `${dialog.row.packageCode}_COPY` : '',
        copyName: dialog.kind === 'copy' ? `${dialog.row.name} 副本` : '',
      };
    }
    case 'close':
      return closed;
    case 'patch':
      return { ...state, ...event.patch };
    case 'form':
      return { ...state, form: { ...state.form, ...event.patch } };
  }
}

interface PackageFilter {
  keyword: string;
  status: StatusChoice;
  serviceTypeId: string;
}
const noFilter: PackageFilter = { keyword: '', status: 'ALL', serviceTypeId: 'ALL' };

/** The sheet's reference lists: the first 100 games with their trees, and of service types. */
function useReferenceData() {
  const games = useReferenceGames('package-editor');
  const types = useQuery({
    queryKey: [...catalogKeys.serviceTypes, 'package-editor'],
    queryFn: ({ signal }) => catalogPackages.listServiceTypes({ page: 1, pageSize: 100 }, signal),
  });
  return { ...games, serviceTypes: types.data?.items ?? [] };
}
type ReferenceData = ReturnType<typeof useReferenceData>;

export function PackagesPage() {
  const permissions = usePermissions();
  const canManage = permissions.has('catalog.manage');
  const queryClient = useQueryClient();
  const statusLabel = useStatusLabel();
  const [typedKeyword, setTypedKeyword] = useState('');
  const [filter, setFilter] = useState<PackageFilter>(noFilter);
  const [page, setPage] = useState(1);
  const [state, dispatch] = useReducer(dialogReducer, closed);
  const reference = useReferenceData();

  const list = useQuery({
    queryKey: [...catalogKeys.packages, 'all', filter.keyword, filter.status, filter.serviceTypeId, page],
    queryFn: ({ signal }) =>
      catalogPackages.list(
        {
          ...(filter.keyword ? { keyword: filter.keyword } : {}),
          page,
          pageSize: PACKAGE_PAGE_SIZE,
          ...(filter.serviceTypeId !== 'ALL' ? { serviceTypeId: filter.serviceTypeId } : {}),
          ...(filter.status !== 'ALL' ? { status: filter.status } : {}),
        },
        signal,
      ),
    placeholderData: keepPreviousData,
  });
  useClampPage(list.data?.pageCount, page, setPage);
  const overview = useQuery({
    queryKey: [...catalogKeys.packageOverview, 'global'],
    queryFn: async ({ signal }) => {
      const count = (status?: CatalogStatus) =>
        catalogPackages
          .list({ page: 1, pageSize: 1, ...(status ? { status } : {}) }, signal)
          .then((r) => r.total);
      const [total, enabled, disabled] = await Promise.all([count(), count('ENABLED'), count('DISABLED')]);
      return { total, enabled, disabled };
    },
  });

  const applyFilter = (next: PackageFilter) => {
    setFilter(next);
    setPage(1);
  };
  const invalidate = () => {
    for (const key of [
      catalogKeys.packages,
      catalogKeys.packageOverview,
      catalogKeys.games,
      catalogKeys.serviceTypes,
    ])
      void queryClient.invalidateQueries({ queryKey: key });
  };
  const done = (message: string) => {
    messageBus.success(message);
    dispatch({ type: 'close' });
    invalidate();
  };
  const meta = { suppressGlobalError: true };
  const save = useMutation({
    meta,
    mutationFn: ({ row, input }: { row?: CatalogPackage; input: PackageInput }) =>
      row ? catalogPackages.update(row.documentId, input) : catalogPackages.create(input),
    onSuccess: (_, { row }) => done(row ? '套餐已更新' : '套餐已创建，默认处于下架状态'),
    onError: (error) => messageBus.error(errorMessage(error, '套餐保存失败')),
  });
  const status = useMutation({
    meta,
    mutationFn: ({ row, reason }: { row: CatalogPackage; reason: string }) =>
      catalogPackages.changeStatus(row.documentId, row.status === 'ENABLED' ? 'DISABLED' : 'ENABLED', reason),
    onSuccess: () => done('套餐状态已更新'),
    onError: (error) => messageBus.error(errorMessage(error, '套餐状态更新失败')),
  });
  const remove = useMutation({
    meta,
    mutationFn: ({ row, reason }: { row: CatalogPackage; reason: string }) =>
      catalogPackages.remove(row.documentId, reason),
    onSuccess: () => done('套餐已删除'),
    onError: (error) => messageBus.error(errorMessage(error, '套餐删除失败')),
  });
  const copy = useMutation({
    meta,
    mutationFn: ({ row, code, name }: { row: CatalogPackage; code: string; name: string }) =>
      catalogPackages.copy(row.documentId, code, name),
    onSuccess: () => done('套餐及自定义字段已复制，新套餐默认下架'),
    onError: (error) => messageBus.error(errorMessage(error, '套餐复制失败')),
  });
  const busy = save.isPending || status.isPending || remove.isPending;

  const submitForm = () => {
    const editing = state.dialog.kind === 'edit' ? state.dialog.row : undefined;
    let input: PackageInput;
    try {
      input = validatePackageForm(state.form, editing);
    } catch (error) {
      messageBus.warning(errorMessage(error, '套餐保存失败'));
      return;
    }
    save.mutate({ row: editing, input });
  };

  const rows = list.data?.items ?? [];
  const enabledOnPage = rows.filter((row) => row.status === 'ENABLED').length;
  const globalOnPage = rows.filter(isGlobalPackage).length;
  const filtered = filter.keyword !== '' || filter.status !== 'ALL' || filter.serviceTypeId !== 'ALL';
  const open = (dialog: PackageDialog) => dispatch({ type: 'open', dialog });
  const fetching = list.isFetching || overview.isFetching;
  const pageCount = Math.max(list.data?.pageCount ?? 0, 1);
  const reset = () => {
    setTypedKeyword('');
    applyFilter(noFilter);
  };

  return (
    <section aria-label="套餐中心" className="flex flex-col gap-5 p-6">
      <PageHeader
        title={
          <span className="flex items-center gap-2">
            商品套餐运营中心 <Badge variant="outline">独立商品体系</Badge>
          </span>
        }
        description="统一维护平台服务套餐定价、履约标准与适用范围；支持零绑定独立售卖，亦可多维绑定游戏、属性与服务类型。"
        actions={
          <>
            {canManage ? (
              <Button onPress={() => open({ kind: 'create' })}>
                <Plus data-icon="inline-start" />
                新增套餐
              </Button>
            ) : null}
            <Button
              variant="outline"
              size="icon"
              aria-label="刷新套餐数据"
              isDisabled={fetching}
              onPress={invalidate}
            >
              <RefreshCw className={cn(fetching && 'animate-spin')} />
            </Button>
          </>
        }
      />

      <div className="grid gap-3 sm:grid-cols-2 xl:grid-cols-4">
        <FigureCard label="套餐总量" value={overview.data?.total ?? list.data?.total ?? 0} />
        <FigureCard label={statusLabel('ENABLED')} value={overview.data?.enabled ?? 0} />
        <FigureCard label={statusLabel('DISABLED')} value={overview.data?.disabled ?? 0} />
        <FigureCard label="全域独立套餐" tag="无限制" value={`本页独立 ${globalOnPage} 个`} />
      </div>

      <div className="flex flex-wrap items-center gap-3">
        <div className="relative w-72">
          <Search className="absolute top-2.5 left-2.5 size-4 text-muted-foreground" aria-hidden />
          <Input
            aria-label="搜索套餐名称或编码"
            placeholder="搜索套餐名称或编码..."
            className="pr-8 pl-8"
            value={typedKeyword}
            onChange={(event) => setTypedKeyword(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                applyFilter({ ...filter, keyword: typedKeyword.trim() });
              }
            }}
          />
          {typedKeyword || filter.keyword ? (
            <Button
              size="icon-xs"
              variant="ghost"
              aria-label="清除搜索关键字"
              className="absolute top-1.5 right-1.5"
              onPress={() => {
                setTypedKeyword('');
                applyFilter({ ...filter, keyword: '' });
              }}
            >
              <X />
            </Button>
          ) : null}
        </div>
        <Button
          isDisabled={list.isFetching}
          onPress={() => applyFilter({ ...filter, keyword: typedKeyword.trim() })}
        >
          查询
        </Button>
        <TreeSelect
          aria-label="筛选状态"
          className="w-40"
          options={[
            { value: 'ALL', label: '全部状态' },
            { value: 'ENABLED', label: statusLabel('ENABLED') },
            { value: 'DISABLED', label: statusLabel('DISABLED') },
          ]}
          value={filter.status}
          onValueChange={(value) =>
            applyFilter({ ...filter, status: (value as StatusChoice | null) ?? 'ALL' })
          }
        />
        <TreeSelect
          aria-label="筛选服务类型"
          className="w-52"
          searchable
          options={[
            { value: 'ALL', label: '全部服务类型' },
            ...reference.serviceTypes.map((type) => ({ value: type.documentId, label: type.name })),
          ]}
          value={filter.serviceTypeId}
          onValueChange={(value) => applyFilter({ ...filter, serviceTypeId: value ?? 'ALL' })}
        />
        {filtered ? (
          <Button variant="outline" onPress={reset}>
            重置
          </Button>
        ) : null}
      </div>

      <div className="flex flex-wrap items-center justify-between gap-3 text-xs text-muted-foreground">
        <p className="flex flex-wrap gap-3">
          <span>共检索到 {list.data?.total ?? 0} 个套餐</span>
          <span>
            当前第 {page} / {pageCount} 页
          </span>
          {filtered ? <Badge variant="secondary">已启用条件筛选</Badge> : null}
        </p>
        <p className="flex gap-3">
          <span>
            本页 {statusLabel('ENABLED')} {enabledOnPage}
          </span>
          <span>本页全域独立 {globalOnPage}</span>
        </p>
      </div>

      {list.isPending ? (
        <PlaceholderCards count={8} minWidth={280} />
      ) : list.isError && !list.data ? (
        <div
          role="alert"
          className="flex min-h-40 flex-col items-center justify-center gap-2 rounded-xl border p-6"
        >
          <p className="font-medium">套餐列表暂不可用，请重试读取最新数据</p>
          <Button variant="outline" size="sm" onPress={() => void list.refetch()}>
            重试
          </Button>
        </div>
      ) : rows.length === 0 ? (
        <div className="flex min-h-48 flex-col items-center justify-center gap-2 rounded-xl border border-dashed p-6 text-center">
          {filtered ? (
            <>
              <p className="font-medium">未找到符合条件的套餐</p>
              <p className="text-sm text-muted-foreground">
                没有找到符合当前筛选条件的套餐，建议尝试清空筛选条件或更换关键词。
              </p>
              <Button variant="outline" onPress={reset}>
                清空筛选
              </Button>
            </>
          ) : (
            <>
              <p className="font-medium">暂无服务套餐</p>
              <p className="max-w-xl text-sm text-muted-foreground">
                QUVO
                支持创建无特定目录绑定的全域独立套餐。只需配置基础价格与履约标准，三类关系（游戏、属性、服务类型）均可留空，即可直接发布并开放下单。
              </p>
              {canManage ? <Button onPress={() => open({ kind: 'create' })}>创建首个独立套餐</Button> : null}
            </>
          )}
        </div>
      ) : (
        <div className="grid grid-cols-1 gap-4 md:grid-cols-2 xl:grid-cols-3 2xl:grid-cols-4">
          {rows.map((row) => (
            <PackageCard key={row.documentId} row={row} canManage={canManage} onDialog={open} />
          ))}
        </div>
      )}

      <CatalogPager
        totalText={`共 ${list.data?.total ?? 0} 个套餐 · 每页 ${PACKAGE_PAGE_SIZE} 条`}
        page={page}
        pageCount={list.data?.pageCount ?? 0}
        isFetching={list.isFetching}
        onPageChange={setPage}
        pageText={(current, pages) => `${current} / ${pages}`}
      />

      <PackageSheet
        state={state}
        dispatch={dispatch}
        busy={save.isPending}
        locked={busy}
        reference={reference}
        onSubmit={submitForm}
      />
      <ReasonDialog
        state={state}
        dispatch={dispatch}
        busy={status.isPending || remove.isPending}
        locked={busy}
        onStatus={(row) => {
          const reason = state.reason.trim();
          if (!reason) {
            messageBus.warning(row.status === 'ENABLED' ? '请填写本次下架原因' : '请填写本次上架原因');
            return;
          }
          status.mutate({ row, reason });
        }}
        onDelete={(row) => {
          const reason = state.reason.trim();
          if (reason.length < 5) {
            messageBus.warning('删除原因至少填写 5 个字');
            return;
          }
          remove.mutate({ row, reason });
        }}
      />
      <CopyDialog
        state={state}
        dispatch={dispatch}
        busy={copy.isPending}
        onSubmit={(row) => {
          const code = state.copyCode.trim();
          const name = state.copyName.trim();
          if (!code || !name) {
            messageBus.warning('请填写新套餐代码和名称');
            return;
          }
          copy.mutate({ row, code, name });
        }}
      />
      {state.dialog.kind === 'fields' ? (
        <PackageFieldManager row={state.dialog.row} onClose={() => dispatch({ type: 'close' })} />
      ) : null}
    </section>
  );
}

function FigureCard({ label, value, tag }: { label: string; value: string | number; tag?: string }) {
  return (
    <div
      role="group"
      aria-label={label}
      className="flex flex-col gap-1 rounded-xl border bg-card p-4 shadow-xs"
    >
      <span className="flex items-center gap-2 text-sm text-muted-foreground">
        {label}
        {tag ? <Badge variant="secondary">{tag}</Badge> : null}
      </span>
      <span className="text-2xl font-semibold tabular-nums">{value}</span>
    </div>
  );
}

function scopeLine(row: CatalogPackage): string {
  const games = row.games?.length
    ? row.games.map((game) => game.name).join(', ')
    : row.gameIds?.length
      ? `${row.gameIds.length} 个游戏`
      : '独立/全游戏';
  const attributes = row.attributes?.length
    ? row.attributes.map((node) => node.name).join(', ')
    : row.attributeIds?.length
      ? `${row.attributeIds.length} 项属性限定`
      : '全属性适用';
  return `${games} • ${attributes}`;
}

function CardAction({
  label,
  tip,
  onPress,
  children,
}: {
  label: string;
  tip: string;
  onPress: () => void;
  children: React.ReactNode;
}) {
  return (
    <TooltipTrigger>
      <Button size="icon-sm" variant="ghost" aria-label={label} onPress={onPress}>
        {children}
      </Button>
      <TooltipContent>{tip}</TooltipContent>
    </TooltipTrigger>
  );
}

function PackageCard({
  row,
  canManage,
  onDialog,
}: {
  row: CatalogPackage;
  canManage: boolean;
  onDialog: (dialog: PackageDialog) => void;
}) {
  const statusLabel = useStatusLabel();
  const enabled = row.status === 'ENABLED';
  const global = isGlobalPackage(row);
  const types = row.serviceTypes ?? [];
  return (
    <article
      aria-label={row.name}
      data-package={row.packageCode}
      className={cn(
        'flex flex-col overflow-hidden rounded-xl border bg-card shadow-xs',
        !enabled && 'border-dashed opacity-75',
      )}
    >
      <div className="relative h-28 bg-gradient-to-br from-sidebar-primary/25 via-sidebar-primary/10 to-transparent">
        {row.coverUrl ? (
          <img src={row.coverUrl} alt={`${row.name} 套餐封面`} className="size-full object-cover" />
        ) : (
          <Package className="absolute right-4 bottom-3 size-10 text-sidebar-primary/40" aria-hidden />
        )}
        <span className="absolute top-2 left-2 flex items-center gap-1">
          <Badge variant={enabled ? 'default' : 'outline'} className={cn(!enabled && 'bg-background')}>
            {statusLabel(row.status)}
          </Badge>
          <Badge variant="outline" className="bg-background">
            v{row.configVersion}
          </Badge>
        </span>
      </div>
      <div className="flex flex-1 flex-col gap-2 p-4">
        <div className="flex flex-wrap gap-1">
          {global ? (
            <Badge variant="secondary">独立商品·全域通用</Badge>
          ) : types.length === 0 ? (
            <Badge variant="secondary">通用服务类型</Badge>
          ) : (
            <>
              {types.slice(0, 2).map((type) => (
                <Badge key={type.documentId} variant="secondary">
                  {type.name}
                </Badge>
              ))}
              {types.length > 2 ? <Badge variant="outline">+{types.length - 2}</Badge> : null}
            </>
          )}
        </div>
        <div className="flex items-start justify-between gap-2">
          <h3 className="min-w-0 truncate font-semibold">{row.name}</h3>
          <span className="shrink-0 font-semibold text-sidebar-primary tabular-nums">
            {formatPackagePrice(row.priceMinor)}
          </span>
        </div>
        <p className="font-mono text-xs text-muted-foreground">{row.packageCode}</p>
        <p className="line-clamp-2 min-h-10 text-sm text-muted-foreground">
          {row.summary ?? '暂未填写套餐摘要，面向客户端的服务场景与权益说明将在编辑后展示。'}
        </p>
        <p className="truncate text-xs text-muted-foreground">{scopeLine(row)}</p>
        <dl className="grid grid-cols-2 gap-1.5 text-xs">
          {[
            formatPackageDuration(row.estimatedDurationMinutes),
            `已成单 ${row.completedOrderCount}`,
            `扣减 ${formatPackageRate(row.costDeductionRateBps)}`,
            row.allowDesignatedServiceProvider ? '可指定打手' : '统派打手',
          ].map((fact) => (
            <dd key={fact} className="rounded-md bg-muted/50 px-2 py-1">
              {fact}
            </dd>
          ))}
        </dl>
        <footer className="mt-auto flex items-center justify-between gap-2 border-t pt-2 text-xs text-muted-foreground">
          <span>
            排序 {row.sortOrder} · 结算 {formatPackagePrice(row.defaultServiceProviderSettlementMinor)}
          </span>
          {canManage ? (
            <span className="flex items-center">
              <CardAction
                label={`复制套餐 ${row.name}`}
                tip="复制套餐"
                onPress={() => onDialog({ kind: 'copy', row })}
              >
                <Copy />
              </CardAction>
              <CardAction
                label={`管理下单字段 ${row.name}`}
                tip="管理下单字段"
                onPress={() => onDialog({ kind: 'fields', row })}
              >
                <ListChecks />
              </CardAction>
              <CardAction
                label={`编辑套餐与关联 ${row.name}`}
                tip="编辑套餐与关联"
                onPress={() => onDialog({ kind: 'edit', row })}
              >
                <Pencil />
              </CardAction>
              <CardAction
                label={`${enabled ? '下架' : '重新上架'} ${row.name}`}
                tip={enabled ? '下架套餐' : '重新上架'}
                onPress={() => onDialog({ kind: 'status', row })}
              >
                {enabled ? <PowerOff /> : <Power />}
              </CardAction>
              <CardAction
                label={`删除套餐 ${row.name}`}
                tip="删除套餐"
                onPress={() => onDialog({ kind: 'delete', row })}
              >
                <Trash2 className="text-destructive" />
              </CardAction>
            </span>
          ) : null}
        </footer>
      </div>
    </article>
  );
}

interface DialogPartProps {
  state: DialogState;
  dispatch: (event: DialogEvent) => void;
  busy: boolean;
}

function PickerHeader({
  title,
  unrestricted,
  items,
  selected,
  onChange,
}: {
  title: string;
  unrestricted: string;
  items: readonly PickerItem[];
  selected: readonly string[];
  onChange: (ids: string[]) => void;
}) {
  return (
    <div className="flex flex-wrap items-center justify-between gap-2">
      <span className="flex items-center gap-2 text-sm font-medium">
        {title}
        <Badge variant="outline">
          {selected.length === 0 ? unrestricted : `已选 ${selected.length} / ${items.length} 项`}
        </Badge>
      </span>
      <span className="flex gap-1">
        <Button
          size="xs"
          variant="outline"
          isDisabled={items.length === 0}
          onPress={() => onChange(toggleAll(items, selected))}
        >
          {allSelected(items, selected) ? '清空' : '全选'}
        </Button>
        {selected.length > 0 ? (
          <Button size="xs" variant="ghost" onPress={() => onChange([])}>
            重置通用
          </Button>
        ) : null}
      </span>
    </div>
  );
}

function PickerSearch({
  label,
  value,
  onChange,
}: {
  label: string;
  value: string;
  onChange: (text: string) => void;
}) {
  return (
    <div className="relative">
      <Input
        aria-label={label}
        placeholder={label}
        className="pr-8"
        value={value}
        onChange={(event) => onChange(event.target.value)}
      />
      {value ? (
        <Button
          size="icon-xs"
          variant="ghost"
          aria-label={`清除${label}`}
          className="absolute top-1.5 right-1.5"
          onPress={() => onChange('')}
        >
          <X />
        </Button>
      ) : null}
    </div>
  );
}

function RelationPicker({
  title,
  unrestricted,
  note,
  emptyHint,
  items,
  selected,
  onChange,
  pills = false,
}: {
  title: string;
  unrestricted: string;
  note?: string;
  emptyHint: string;
  items: readonly PickerItem[];
  selected: readonly string[];
  onChange: (ids: string[]) => void;
  pills?: boolean;
}) {
  const [search, setSearch] = useState('');
  const shown = items.filter((item) => matchesFilter(search, item.label, item.detail));
  return (
    <div role="group" aria-label={title} className="flex flex-col gap-2 rounded-lg border p-3">
      <PickerHeader
        title={title}
        unrestricted={unrestricted}
        items={items}
        selected={selected}
        onChange={onChange}
      />
      {note ? <p className="text-xs text-muted-foreground">{note}</p> : null}
      {items.length > 6 ? (
        <PickerSearch label={`搜索${title}...`} value={search} onChange={setSearch} />
      ) : null}
      {items.length === 0 ? (
        <p className="text-sm text-muted-foreground">{emptyHint}</p>
      ) : shown.length === 0 ? (
        <p className="text-sm text-muted-foreground">未找到匹配的项目</p>
      ) : pills ? (
        <div className="flex max-h-40 flex-wrap gap-1.5 overflow-auto">
          {shown.map((item) => {
            const on = selected.includes(item.id);
            return (
              <Button
                key={item.id}
                size="xs"
                variant={on ? 'default' : 'outline'}
                aria-pressed={on}
                isDisabled={item.disabled}
                onPress={() => onChange(toggleId(selected, item.id, !on))}
              >
                {item.label}
              </Button>
            );
          })}
        </div>
      ) : (
        <ul className="grid max-h-48 gap-1 overflow-auto sm:grid-cols-2">
          {shown.map((item) => (
            <li key={item.id}>
              <Checkbox
                isDisabled={item.disabled}
                isSelected={selected.includes(item.id)}
                onChange={(checked) => onChange(toggleId(selected, item.id, checked))}
              >
                <span className="flex min-w-0 flex-col">
                  <span className="truncate">{item.label}</span>
                  {item.detail ? (
                    <span className="truncate text-xs text-muted-foreground">{item.detail}</span>
                  ) : null}
                </span>
              </Checkbox>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function AttributePicker({
  options,
  selected,
  onChange,
}: {
  options: readonly AttributeOption[];
  selected: readonly string[];
  onChange: (ids: string[]) => void;
}) {
  const [search, setSearch] = useState('');
  const items = useMemo(
    () => options.map((option) => ({ id: option.id, label: option.name, disabled: false })),
    [options],
  );
  const shown = options.filter((option) =>
    matchesFilter(search, option.name, option.code, option.gameName, option.pathLabel),
  );
  return (
    <div role="group" aria-label="关联游戏属性" className="flex flex-col gap-2 rounded-lg border p-3">
      <PickerHeader
        title="关联游戏属性"
        unrestricted="不限游戏属性"
        items={items}
        selected={selected}
        onChange={onChange}
      />
      <p className="text-xs text-muted-foreground">
        属性按游戏与父子层级展示；未限定属性时，适用于所选游戏下的全部属性结构。
      </p>
      {options.length > 6 ? (
        <PickerSearch label="搜索游戏、属性、编码或路径..." value={search} onChange={setSearch} />
      ) : null}
      {options.length === 0 ? (
        <p className="text-sm text-muted-foreground">当前游戏或全局没有配置属性树</p>
      ) : shown.length === 0 ? (
        <p className="text-sm text-muted-foreground">未找到匹配的属性节点</p>
      ) : (
        <ul className="relative flex max-h-64 flex-col overflow-auto rounded-md border">
          {shown.map((option, i) => {
            const on = selected.includes(option.id);
            return (
              <li key={option.id}>
                {i === 0 || shown[i - 1]?.gameId !== option.gameId ? (
                  <p className="sticky top-0 z-10 border-b bg-muted px-2 py-1 text-xs font-medium">
                    {option.gameName}
                  </p>
                ) : null}
                <div
                  className={cn(
                    'flex cursor-pointer items-center gap-2 px-2 py-1 hover:bg-muted/60',
                    on && 'bg-sidebar-primary/10',
                  )}
                  style={{ paddingLeft: 8 + option.depth * 18 }}
                  onClick={(event) => {
                    // The checkbox's own label toggles it already.
                    if ((event.target as HTMLElement).closest('label')) return;
                    onChange(toggleId(selected, option.id, !on));
                  }}
                >
                  <Checkbox
                    aria-label={`${option.gameName} / ${option.pathLabel}`}
                    isSelected={on}
                    onChange={(checked) => onChange(toggleId(selected, option.id, checked))}
                  />
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm">{option.name}</span>
                    <span className="block truncate text-xs text-muted-foreground">{option.pathLabel}</span>
                  </span>
                  <Badge variant="outline" className="shrink-0 font-mono text-[10px]">
                    L{option.depth + 1} · {option.code}
                  </Badge>
                </div>
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}

function PackageSheet({
  state,
  dispatch,
  busy,
  locked,
  reference,
  onSubmit,
}: DialogPartProps & { locked: boolean; reference: ReferenceData; onSubmit: () => void }) {
  const { dialog, form } = state;
  const isOpen = dialog.kind === 'create' || dialog.kind === 'edit';
  const editing = dialog.kind === 'edit' ? dialog.row : undefined;
  const close = () => dispatch({ type: 'close' });
  const set = (patch: Partial<PackageForm>) => dispatch({ type: 'form', patch });
  const gameItems = reference.games.map((game) => ({
    id: game.documentId,
    label: game.name,
    detail: game.code,
    disabled: false,
  }));
  const typeItems = serviceTypePickerItems(reference.serviceTypes, form.serviceTypeIds);
  const text = (
    id: keyof PackageForm,
    label: string,
    props: {
      placeholder?: string;
      maxLength?: number;
      rows?: number;
      readOnly?: boolean;
      transform?: (v: string) => string;
    } = {},
  ) => {
    const value = form[id] as string;
    const onChange = (next: string) => set({ [id]: props.transform ? props.transform(next) : next });
    return (
      <FormField id={`package-${id}`} label={label}>
        {props.rows ? (
          <Textarea
            id={`package-${id}`}
            rows={props.rows}
            maxLength={props.maxLength}
            placeholder={props.placeholder}
            value={value}
            onChange={(event) => onChange(event.target.value)}
          />
        ) : (
          <Input
            id={`package-${id}`}
            maxLength={props.maxLength}
            placeholder={props.placeholder}
            readOnly={props.readOnly}
            value={value}
            onChange={(event) => onChange(event.target.value)}
          />
        )}
      </FormField>
    );
  };
  return (
    <Sheet open={isOpen} onOpenChange={(next) => !next && !locked && close()}>
      <SheetContent
        showCloseButton={!locked}
        panelClassName="w-full sm:max-w-3xl"
        aria-label={editing ? '编辑套餐' : '新增套餐'}
      >
        <SheetHeader>
          <SheetTitle>{editing ? `编辑套餐：${editing.name}` : '新增套餐'}</SheetTitle>
          <SheetDescription>
            价格以元填写，最多两位小数；三类关系均可留空，即为全域独立套餐。
          </SheetDescription>
        </SheetHeader>
        <SheetBody className="grid gap-4 overflow-auto">
          <div className="grid gap-4 sm:grid-cols-2">
            {text('packageCode', '套餐编码 *', {
              maxLength: 50,
              placeholder: '例如 RANK-BOOST_01',
              readOnly: Boolean(editing),
              transform: (v) => v.toUpperCase(),
            })}
            {text('name', '套餐名称 *', { maxLength: 120 })}
            {text('priceYuan', '套餐售价（元） *', { placeholder: '例如 199.00' })}
            {text('estimatedDurationMinutes', '预计交付时长（分钟） *')}
            {text('costDeductionRatePercent', '成本扣减比例（%）')}
            {text('sortOrder', '排序值')}
            {text('coverFileId', '封面文件 ID', {
              maxLength: 64,
              placeholder: editing ? '留空保持当前封面' : '可选',
            })}
            <FormField id="package-allow" label="指定打手">
              <Switch
                isSelected={form.allowDesignatedServiceProvider}
                onChange={(allowDesignatedServiceProvider) => set({ allowDesignatedServiceProvider })}
              >
                {form.allowDesignatedServiceProvider ? '老板可指定打手' : '平台统一派单'}
              </Switch>
            </FormField>
          </div>
          {text('summary', '套餐摘要', { rows: 2, maxLength: 500 })}
          {text('serviceContent', '服务内容 *', { rows: 3, maxLength: 10000 })}
          {text('deliveryStandard', '交付标准 *', { rows: 3, maxLength: 10000 })}
          <div className="grid gap-4 sm:grid-cols-2">
            {text('restrictionNote', '限制说明', { rows: 2, maxLength: 5000 })}
            {text('ownerPreparation', '老板准备事项', { rows: 2, maxLength: 5000 })}
          </div>
          <RelationPicker
            title="适用游戏"
            unrestricted="全游戏通用"
            note="未绑定特定游戏时，该套餐在全平台所有游戏中均可作为通用独立套餐售卖。"
            emptyHint="暂无可关联游戏"
            items={gameItems}
            selected={form.gameIds}
            onChange={(gameIds) => set({ gameIds })}
          />
          <AttributePicker
            options={reference.options}
            selected={form.attributeIds}
            onChange={(attributeIds) => set({ attributeIds })}
          />
          <RelationPicker
            title="关联服务类型"
            unrestricted="不限服务类型"
            emptyHint="暂无可关联的服务类型"
            items={typeItems}
            selected={form.serviceTypeIds}
            onChange={(serviceTypeIds) => set({ serviceTypeIds })}
            pills
          />
        </SheetBody>
        <SheetFooter className="flex-row justify-end gap-2">
          <Button variant="outline" isDisabled={locked} onPress={close}>
            取消
          </Button>
          <Button isDisabled={locked} onPress={onSubmit}>
            <Spinner busy={busy} />
            {editing ? '保存套餐配置' : '创建套餐'}
          </Button>
        </SheetFooter>
      </SheetContent>
    </Sheet>
  );
}

function ReasonDialog({
  state,
  dispatch,
  busy,
  locked,
  onStatus,
  onDelete,
}: DialogPartProps & {
  locked: boolean;
  onStatus: (row: CatalogPackage) => void;
  onDelete: (row: CatalogPackage) => void;
}) {
  const { dialog } = state;
  const row = dialog.kind === 'status' || dialog.kind === 'delete' ? dialog.row : undefined;
  const deleting = dialog.kind === 'delete';
  const disabling = row?.status === 'ENABLED';
  const close = () => dispatch({ type: 'close' });
  const title = deleting ? '删除套餐' : disabling ? '下架套餐' : '重新上架套餐';
  return (
    <Dialog open={Boolean(row)} onOpenChange={(next) => !next && !locked && close()}>
      <DialogContent dismissable={!locked} showCloseButton={!locked}>
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
          <DialogDescription>
            {deleting
              ? `此操作将彻底删除「${row?.name ?? ''}」。已有订单记录的套餐不能删除，可改为下架。`
              : disabling
                ? '下架后客户端不再展示该套餐，已有订单不受影响。'
                : '重新上架后该套餐将在适用范围内开放下单。'}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="grid gap-3">
          <div className="rounded-lg border bg-muted/40 p-3">
            <p className="font-medium">{row?.name}</p>
            <p className="font-mono text-xs text-muted-foreground">{row?.packageCode}</p>
          </div>
          <FormField
            id="package-reason"
            label={deleting ? '删除原因 (至少 5 个字) *' : disabling ? '下架原因 *' : '上架原因 *'}
          >
            <Textarea
              id="package-reason"
              rows={3}
              maxLength={1000}
              placeholder="请填写本次操作的业务原因..."
              value={state.reason}
              onChange={(event) => dispatch({ type: 'patch', patch: { reason: event.target.value } })}
            />
            {deleting ? <ReasonShortfall text={state.reason} /> : null}
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={locked} onPress={close}>
            取消
          </Button>
          <Button
            variant={deleting || disabling ? 'destructive' : 'default'}
            isDisabled={locked}
            onPress={() => row && (deleting ? onDelete(row) : onStatus(row))}
          >
            <Spinner busy={busy} />
            {deleting ? '确认删除' : disabling ? '确认下架' : '确认上架'}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

function CopyDialog({
  state,
  dispatch,
  busy,
  onSubmit,
}: DialogPartProps & { onSubmit: (row: CatalogPackage) => void }) {
  const row = state.dialog.kind === 'copy' ? state.dialog.row : undefined;
  const close = () => dispatch({ type: 'close' });
  return (
    <Dialog open={Boolean(row)} onOpenChange={(next) => !next && !busy && close()}>
      <DialogContent dismissable={!busy} showCloseButton={!busy}>
        <DialogHeader>
          <DialogTitle>复制套餐</DialogTitle>
          <DialogDescription>
            复制「{row?.name}」的配置、关联关系与自定义下单字段，新套餐默认下架。
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="grid gap-3">
          <FormField id="package-copy-code" label="新套餐代码 *">
            <Input
              id="package-copy-code"
              maxLength={50}
              value={state.copyCode}
              onChange={(event) =>
                dispatch({ type: 'patch', patch: { copyCode: event.target.value.toUpperCase() } })
              }
            />
          </FormField>
          <FormField id="package-copy-name" label="新套餐名称 *">
            <Input
              id="package-copy-name"
              maxLength={120}
              value={state.copyName}
              onChange={(event) => dispatch({ type: 'patch', patch: { copyName: event.target.value } })}
            />
          </FormField>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={busy} onPress={close}>
            取消
          </Button>
          <Button isDisabled={busy} onPress={() => row && onSubmit(row)}>
            <Spinner busy={busy} />
            确认复制
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
