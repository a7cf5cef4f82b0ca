// "打手账号": provider cards with their filters and own footer; each card opens the account
// dialogs through its menus.
import { useState } from 'react';
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { ChevronLeft, ChevronRight, Plus, RefreshCw, SearchX } from 'lucide-react';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { FormField } from '@/components/ui/form-field';
import { Input } from '@/components/ui/input';
import { ListSearchActions } from '@/components/ui/list-page-parts';
import { PageHeader } from '@/components/ui/page-header';
import { Skeleton } from '@/components/ui/skeleton';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { TreeSelect } from '@/components/ui/tree-select';
import { DictionarySelect } from '@/dictionaries';
import { DEFAULT_PAGE_SIZE, PAGE_SIZE_OPTIONS, useClampPage } from '@/lib/list-page';
import { cn } from '@/lib/utils';
import { usePermissions } from '@/permissions/permission-store';
import { isSuperAdmin, useAdminSession } from '@/session/session-store';
import { CapabilitiesDialog } from './CapabilitiesDialog';
import { CommissionPlanConfigDialog } from './CommissionPlanConfigDialog';
import type { OneTimePassword } from './OneTimePasswordDialog';
import {
  isReadOnly,
  providerMenuGroups,
  type ProviderAccess,
  type ProviderMenuAction,
} from './provider-card-model';
import { ProviderGrowthDialogs, type GrowthDialogView } from './ProviderGrowthDialogs';
import { ServiceProviderCard } from './ServiceProviderCard';
import {
  ChangeProviderBusinessNoDialog,
  CreateServiceProviderDialog,
  EditServiceProviderDialog,
  ProviderAccountActionDialog,
  ProviderTemporaryPasswordDialog,
  type ProviderAccountCommand,
} from './ServiceProviderDialogs';
import { ShowcaseDialog } from './ShowcaseDialog';
import { serviceProvidersKeys, serviceProvidersList } from './service-providers-api';
import {
  EMPTY_PROVIDER_FILTERS,
  providerListQuery,
  type ProviderFilters,
  type ServiceProviderAccount,
} from './service-providers-model';

const ALL = { value: 'ALL', label: '全部' };
const accountStatusOptions = [
  ALL,
  { value: 'ENABLED', label: '正常' },
  { value: 'BLOCKED', label: '已禁用' },
];
const allOption = [ALL];
const dictionaryFilters: {
  key: 'workStatus' | 'displayStatus' | 'level';
  id: string;
  label: string;
  code: string;
  values?: string[];
}[] = [
  {
    key: 'workStatus',
    id: 'provider-work-status',
    label: '接单状态',
    code: 'SERVICE_PROVIDER_WORK_STATUS',
    values: ['AVAILABLE', 'PAUSED'],
  },
  {
    key: 'displayStatus',
    id: 'provider-display-status',
    label: '展示状态',
    code: 'SERVICE_PROVIDER_DISPLAY_STATUS',
    values: ['VISIBLE', 'HIDDEN'],
  },
  // Every level of the dictionary.
  { key: 'level', id: 'provider-level', label: '成长等级', code: 'SERVICE_PROVIDER_LEVEL' },
];

type OpenDialog =
  | { kind: 'create' }
  | { kind: 'edit'; id: string }
  | { kind: 'command'; command: ProviderAccountCommand }
  | { kind: 'businessNo'; provider: ServiceProviderAccount }
  | { kind: 'capabilities' | 'commission' | 'showcase'; provider: ServiceProviderAccount }
  | { kind: 'growth'; view: GrowthDialogView; provider: ServiceProviderAccount }
  | null;

function useProviderAccess(): ProviderAccess {
  const permissions = usePermissions();
  return {
    manage: permissions.has('service-provider.manage'),
    read: permissions.has('service-provider.read'),
    growthManage: permissions.has('service-provider.growth.manage'),
    superAdmin: isSuperAdmin(useAdminSession()?.user),
    commissionRead: permissions.has('commission-rate.read'),
    commissionManage: permissions.has('commission-rate.manage'),
  };
}

export function ServiceProviderAccountsPage() {
  const access = useProviderAccess();
  const [draft, setDraft] = useState<ProviderFilters>(EMPTY_PROVIDER_FILTERS);
  const [applied, setApplied] = useState<ProviderFilters>(EMPTY_PROVIDER_FILTERS);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState(DEFAULT_PAGE_SIZE);
  const [dialog, setDialog] = useState<OpenDialog>(null);
  const [temporary, setTemporary] = useState<OneTimePassword | null>(null);
  const request = providerListQuery(applied, page, pageSize);
  const list = useQuery({
    queryKey: serviceProvidersKeys.list(request),
    queryFn: ({ signal }) => serviceProvidersList(request, signal),
    placeholderData: keepPreviousData,
  });
  useClampPage(list.data?.pageCount, page, setPage);

  const search = () => {
    // Unchanged filters on page 1 keep the same query key and fetch nothing new.
    setApplied(draft);
    setPage(1);
  };
  const reset = () => {
    setDraft(EMPTY_PROVIDER_FILTERS);
    setApplied(EMPTY_PROVIDER_FILTERS);
    setPage(1);
  };
  const act = (provider: ServiceProviderAccount, action: ProviderMenuAction) => {
    switch (action) {
      case 'edit-profile':
      case 'featured-settings':
      case 'visibility':
        return setDialog({ kind: 'edit', id: provider.documentId });
      case 'reset-password':
        return setDialog({ kind: 'command', command: { kind: 'password', provider } });
      case 'toggle-status':
        return setDialog({ kind: 'command', command: { kind: 'status', provider } });
      case 'change-business-no':
        return setDialog({ kind: 'businessNo', provider });
      case 'showcase-assets':
        return setDialog({ kind: 'showcase', provider });
      case 'performance-detail':
      case 'growth-history':
      case 'adjust-growth':
      case 'recalculate-growth':
        return setDialog({ kind: 'growth', view: action, provider });
      default:
        return undefined;
    }
  };

  const rows = list.data?.items ?? [];
  const pageCount = Math.max(list.data?.pageCount ?? 0, 1);
  const shownPage = list.data?.pageCount ? page : 1;
  const busy = list.isFetching;

  return (
    <section aria-label="打手账号" className="flex min-h-0 flex-1 flex-col gap-4 overflow-auto p-6">
      <PageHeader
        title={
          <span className="flex items-center gap-2">
            打手账号
            {isReadOnly(access) && <Badge variant="outline">只读模式</Badge>}
          </span>
        }
        description="管理新版服务商登录账号与基础资料，并查看或维护打手绩效成长及佣金方案。"
        actions={
          <>
            {access.manage && (
              <Button onPress={() => setDialog({ kind: 'create' })}>
                <Plus data-icon="inline-start" />
                新建账号
              </Button>
            )}
            <TooltipTrigger>
              <Button
                variant="outline"
                size="icon"
                aria-label="刷新打手账号"
                isDisabled={busy}
                onPress={() => void list.refetch()}
              >
                <RefreshCw className={cn(busy && 'animate-spin motion-reduce:animate-none')} />
              </Button>
              <TooltipContent>刷新</TooltipContent>
            </TooltipTrigger>
          </>
        }
      />
      <div role="search" aria-label="筛选打手账号" className="flex flex-wrap items-end gap-3">
        <FormField id="provider-keyword" label="账号/名称" className="w-56">
          <Input
            id="provider-keyword"
            placeholder="打手编号 / 展示名称"
            value={draft.keyword}
            onChange={(event) => setDraft({ ...draft, keyword: event.target.value })}
            onKeyDown={(event) => {
              if (event.key !== 'Enter') return;
              event.preventDefault();
              search();
            }}
          />
        </FormField>
        <FormField id="provider-account-status" label="账号状态" className="w-32">
          <TreeSelect
            id="provider-account-status"
            aria-label="账号状态"
            options={accountStatusOptions}
            value={draft.accountStatus}
            onValueChange={(value) =>
              setDraft({ ...draft, accountStatus: (value ?? 'ALL') as ProviderFilters['accountStatus'] })
            }
          />
        </FormField>
        {dictionaryFilters.map((filter) => (
          <FormField key={filter.key} id={filter.id} label={filter.label} className="w-36">
            <DictionarySelect
              id={filter.id}
              aria-label={filter.label}
              code={filter.code}
              prependOptions={allOption}
              values={filter.values}
              value={draft[filter.key]}
              onValueChange={(value) => setDraft({ ...draft, [filter.key]: value ?? 'ALL' })}
            />
          </FormField>
        ))}
        <ListSearchActions onSearch={search} onReset={reset} isFetching={busy} />
      </div>

      <section aria-label="打手账号卡片列表" aria-busy={list.isPending || undefined} className="flex-1">
        {list.isPending ? (
          <div className="grid grid-cols-[repeat(auto-fill,minmax(17rem,1fr))] gap-4">
            {Array.from({ length: 8 }, (_, i) => (
              <Skeleton key={i} className="h-72 rounded-xl" />
            ))}
          </div>
        ) : rows.length === 0 ? (
          <div className="flex flex-col items-center justify-center gap-2 rounded-xl border border-dashed py-16 text-center">
            <SearchX aria-hidden className="size-8 text-muted-foreground" />
            <p className="font-medium">暂无符合条件的打手账号</p>
            <p className="text-sm text-muted-foreground">
              没有找到匹配的账号记录，您可以尝试更换或重置筛选条件。
            </p>
            <Button variant="outline" size="sm" onPress={reset}>
              重置所有筛选
            </Button>
          </div>
        ) : (
          <div className="grid grid-cols-[repeat(auto-fill,minmax(17rem,1fr))] gap-4">
            {rows.map((provider) => (
              <ServiceProviderCard
                key={provider.documentId}
                provider={provider}
                groups={providerMenuGroups(provider, access)}
                canManage={access.manage}
                canCommission={access.commissionRead || access.commissionManage}
                onAction={(action) => act(provider, action)}
                onCapabilities={() => setDialog({ kind: 'capabilities', provider })}
                onCommission={() => setDialog({ kind: 'commission', provider })}
              />
            ))}
          </div>
        )}
      </section>

      <footer
        aria-label="打手账号分页"
        className="flex flex-wrap items-center justify-between gap-3 border-t pt-3 text-sm"
      >
        <span>共 {list.data?.total ?? 0} 个账号</span>
        <div className="flex items-center gap-3">
          <span className="flex items-center gap-2">
            每页
            <TreeSelect
              aria-label="每页条数"
              size="sm"
              className="w-24"
              options={PAGE_SIZE_OPTIONS.map((size) => ({ value: String(size), label: `${size} 条` }))}
              value={String(pageSize)}
              onValueChange={(value) => {
                setPageSize(Number(value ?? DEFAULT_PAGE_SIZE));
                setPage(1);
              }}
            />
          </span>
          <span className="tabular-nums">
            {shownPage} / {pageCount} 页
          </span>
          <Button
            variant="outline"
            size="icon-sm"
            aria-label="上一页"
            isDisabled={busy || shownPage <= 1}
            onPress={() => setPage(page - 1)}
          >
            <ChevronLeft />
          </Button>
          <Button
            variant="outline"
            size="icon-sm"
            aria-label="下一页"
            isDisabled={busy || shownPage >= pageCount}
            onPress={() => setPage(page + 1)}
          >
            <ChevronRight />
          </Button>
        </div>
      </footer>

      <CreateServiceProviderDialog
        open={dialog?.kind === 'create'}
        onOpenChange={(open) => setDialog(open ? { kind: 'create' } : null)}
        onCreated={setTemporary}
      />
      <EditServiceProviderDialog
        providerId={dialog?.kind === 'edit' ? dialog.id : null}
        onClose={() => setDialog(null)}
      />
      <ProviderAccountActionDialog
        command={dialog?.kind === 'command' ? dialog.command : null}
        onClose={() => setDialog(null)}
        onPassword={setTemporary}
      />
      <ChangeProviderBusinessNoDialog
        provider={dialog?.kind === 'businessNo' ? dialog.provider : null}
        onClose={() => setDialog(null)}
      />
      <ProviderGrowthDialogs
        open={dialog?.kind === 'growth' ? dialog : null}
        onClose={() => setDialog(null)}
      />
      <ProviderTemporaryPasswordDialog reply={temporary} onDone={() => setTemporary(null)} />
      <CapabilitiesDialog
        provider={dialog?.kind === 'capabilities' ? dialog.provider : null}
        onClose={() => setDialog(null)}
      />
      <CommissionPlanConfigDialog
        provider={dialog?.kind === 'commission' ? dialog.provider : null}
        canChange={access.commissionManage}
        onClose={() => setDialog(null)}
      />
      <ShowcaseDialog
        provider={dialog?.kind === 'showcase' ? dialog.provider : null}
        canManage={access.manage}
        onClose={() => setDialog(null)}
      />
    </section>
  );
}
