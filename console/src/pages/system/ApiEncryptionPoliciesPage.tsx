// Which operations must travel encrypted; the whole list is filtered and paged on the page.
import { useState } from 'react';
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import type { ColumnDef } from '@tanstack/react-table';
import { Lock, RefreshCw } from 'lucide-react';
import { isApiError } from '@/api/client';
import { Badge } from '@/components/ui/badge';
import { Button } from '@/components/ui/button';
import { DataTable } from '@/components/ui/data-table';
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
import { ListQueryState } from '@/components/ui/list-page-parts';
import { Switch } from '@/components/ui/switch';
import { Textarea } from '@/components/ui/textarea';
import { TooltipContent, TooltipTrigger } from '@/components/ui/tooltip';
import { TreeSelect } from '@/components/ui/tree-select';
import { dictionaryLabel, useDictionary } from '@/dictionaries';
import { cn } from '@/lib/utils';
import { messageBus } from '@/messages/message-bus';
import { usePermissions } from '@/permissions/permission-store';
import {
  POLICY_PAGE_SIZES,
  emptyPolicyFilter,
  filterPolicies,
  moduleChoices,
  pagePolicies,
  policyChangeTime,
  policyCounters,
  policyStateLabel,
  surfaceLabel,
  type ApiEncryptionPolicy,
  type PolicyFilter,
  type StateFilter,
  type SurfaceFilter,
} from './policy-model';
import { listApiEncryptionPolicies, systemKeys, updateApiEncryptionPolicy } from './system-api';

const surfaceOptions = [
  { value: 'ALL', label: '全部调用端' },
  { value: 'ADMIN', label: 'Admin' },
  { value: 'OWNER', label: '老板端' },
  { value: 'SERVICE_PROVIDER', label: '服务商端' },
  { value: 'LEGACY', label: '兼容端' },
];
const stateOptions = [
  { value: 'ALL', label: '全部状态' },
  { value: 'REQUIRED', label: '当前要求加密' },
  { value: 'OPTIONAL_ON', label: '可选项已启用' },
  { value: 'OPTIONAL_OFF', label: '可选项未启用' },
  { value: 'SYSTEM_LOCKED', label: '系统锁定' },
  { value: 'SIGNED_EXTERNAL', label: '外部签名' },
];

function PolicyDialog({ policy, onClose }: { policy: ApiEncryptionPolicy; onClose: () => void }) {
  const queryClient = useQueryClient();
  const [reason, setReason] = useState('');
  const enabling = !policy.encryptionRequired;
  const save = useMutation({
    meta: { suppressGlobalError: true },
    mutationFn: () =>
      updateApiEncryptionPolicy(policy.operationId, {
        encryptionRequired: enabling,
        expectedVersion: policy.version,
        reason: reason.trim(),
      }),
    onSuccess: (updated) => {
      queryClient.setQueryData<ApiEncryptionPolicy[]>(systemKeys.policies, (list) =>
        list?.map((p) => (p.operationId === updated.operationId ? updated : p)),
      );
      onClose();
      messageBus.success(`${policy.summary}的接口加密策略已更新`);
    },
    onError: (error) => {
      if (isApiError(error) && error.code === 'API_ENCRYPTION_POLICY_VERSION_CONFLICT') {
        void queryClient.invalidateQueries({ queryKey: systemKeys.policies });
        onClose();
        messageBus.warning('策略版本已变化，已重新加载最新数据');
        return;
      }
      messageBus.error(error instanceof Error && error.message ? error.message : '接口加密策略更新失败');
    },
  });
  const length = reason.trim().length;
  return (
    <Dialog open onOpenChange={(open) => !open && !save.isPending && onClose()}>
      <DialogContent dismissable={!save.isPending}>
        <DialogHeader>
          <DialogTitle>{enabling ? '启用接口报文加密' : '关闭接口报文加密要求'}</DialogTitle>
          <DialogDescription>{`本次仅修改 ${policy.summary}，不会批量影响同模块的其他接口。`}</DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-3 text-sm">
          <div className="rounded-md border bg-muted/40 p-3">
            <p className="font-medium">生效影响</p>
            <p>
              {enabling
                ? '保存后，该 operationId 的后续请求必须按 RSA-OAEP-256 + AES-GCM 协议封装；不支持加密协议的旧客户端会收到升级提示。'
                : '保存后，客户端可直接发送 HTTPS JSON 请求；TLS 传输保护仍然存在，但不再要求应用层请求体加密。'}
            </p>
            <p className="font-mono text-xs">{`${policy.method} ${policy.path}`}</p>
          </div>
          <FormField id="policy-reason" label="修改原因">
            <Textarea
              id="policy-reason"
              value={reason}
              maxLength={3000}
              onChange={(event) => setReason(event.target.value)}
            />
          </FormField>
          <p className="flex justify-between text-xs text-muted-foreground">
            <span>{length > 0 && length < 5 ? '修改原因至少 5 个字' : '原因会写入策略审计记录'}</span>
            <span>{`${reason.length}/3000`}</span>
          </p>
        </DialogBody>
        <DialogFooter>
          <Button variant="outline" isDisabled={save.isPending} onPress={onClose}>
            取消
          </Button>
          <Button
            variant={enabling ? 'default' : 'destructive'}
            isDisabled={length < 5 || save.isPending}
            onPress={() => save.mutate()}
          >
            确认保存
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function ApiEncryptionPoliciesPage() {
  const canManage = usePermissions().has('api-encryption.manage');
  const modes = useDictionary('API_ENCRYPTION_POLICY_MODE');
  const [searchDraft, setSearchDraft] = useState('');
  const [filter, setFilter] = useState<PolicyFilter>(emptyPolicyFilter);
  const [page, setPage] = useState(1);
  const [pageSize, setPageSize] = useState<number>(20);
  const [target, setTarget] = useState<ApiEncryptionPolicy | null>(null);
  const list = useQuery({
    queryKey: systemKeys.policies,
    queryFn: ({ signal }) => listApiEncryptionPolicies(signal),
  });
  const all = list.data ?? [];
  const matches = filterPolicies(all, filter);
  const shown = pagePolicies(matches, page, pageSize);
  const counters = policyCounters(all);
  const change = (patch: Partial<PolicyFilter>) => {
    setFilter({ ...filter, ...patch });
    setPage(1);
  };
  const columns: ColumnDef<ApiEncryptionPolicy>[] = [
    {
      id: 'operation',
      header: '接口',
      cell: ({ row }) => (
        <span className="flex flex-col">
          <span className="font-medium">{row.original.summary}</span>
          <span className="font-mono text-xs text-muted-foreground">{row.original.operationId}</span>
        </span>
      ),
    },
    {
      id: 'path',
      header: '请求路径',
      cell: ({ row }) => (
        <span className="block max-w-56 font-mono text-xs break-all">{`${row.original.method} ${row.original.path}`}</span>
      ),
    },
    {
      id: 'surface',
      header: '调用端',
      cell: ({ row }) => <Badge variant="outline">{surfaceLabel(row.original)}</Badge>,
    },
    {
      id: 'state',
      header: '策略状态',
      cell: ({ row }) => (
        <span className="flex items-center gap-1 whitespace-nowrap">
          {row.original.mode === 'REQUIRED_LOCKED' && <Lock className="size-3.5" aria-hidden="true" />}
          {policyStateLabel(row.original, dictionaryLabel(modes, row.original.mode))}
        </span>
      ),
    },
    {
      id: 'changed',
      header: '最近变更',
      cell: ({ row }) => (
        <span
          className="flex flex-col text-xs whitespace-nowrap"
          title={row.original.lastChangeReason ?? undefined}
        >
          <span>{`v${row.original.version} · ${policyChangeTime(row.original.updatedAtBusiness)}`}</span>
          <span className="text-muted-foreground">{row.original.updatedByNameSnapshot ?? '系统默认'}</span>
        </span>
      ),
    },
    {
      id: 'switch',
      header: '要求加密',
      cell: ({ row }) => {
        const policy = row.original;
        const tip = policy.locked
          ? (policy.lockReason ?? '该策略由系统协议锁定')
          : canManage
            ? '调整该接口的报文加密要求'
            : '当前账号仅可查看';
        return (
          <TooltipTrigger>
            <span>
              <Switch
                aria-label={`要求加密：${policy.summary}`}
                isSelected={policy.encryptionRequired}
                isDisabled={!canManage || policy.locked || target !== null}
                onChange={() => setTarget(policy)}
              />
            </span>
            <TooltipContent>{tip}</TooltipContent>
          </TooltipTrigger>
        );
      },
    },
  ];
  return (
    <section aria-label="接口加密" className="flex min-h-0 flex-col gap-4 p-6">
      <header className="flex flex-wrap items-start justify-between gap-2">
        <div className="flex flex-col gap-1">
          <h1 className="flex items-center gap-2 text-xl font-semibold">
            接口加密
            {!canManage && <Badge variant="secondary">只读模式</Badge>}
          </h1>
          <p className="text-sm text-muted-foreground">
            按 OpenAPI operationId 管理应用端与 Admin
            接口的报文加密要求。系统锁定项不可关闭，支付回调等外部接口按自身签名协议验证。
          </p>
          <p className="text-xs text-muted-foreground">
            服务端策略读取采用短缓存；策略存储持续不可用并超过允许陈旧时间后会拒绝请求，不会按“未加密”放行。
          </p>
        </div>
        <Button variant="outline" onPress={() => void list.refetch()}>
          <RefreshCw data-icon="inline-start" className={cn(list.isFetching && 'animate-spin')} />
          刷新策略
        </Button>
      </header>
      <dl className="grid grid-cols-5 gap-3">
        {(
          [
            ['策略总数', counters.total],
            ['当前要求加密', counters.required],
            ['可选项已启用', counters.optionalOn],
            ['系统锁定', counters.locked],
            ['外部签名', counters.external],
          ] as const
        ).map(([label, value]) => (
          <div key={label} className="rounded-lg border p-3">
            <dt className="text-xs text-muted-foreground">{label}</dt>
            <dd className="text-xl font-semibold tabular-nums">{value}</dd>
          </div>
        ))}
      </dl>
      <div className="flex flex-wrap items-center gap-2">
        <Input
          aria-label="搜索接口"
          className="w-72"
          placeholder="接口名称、路径或 operationId"
          value={searchDraft}
          onChange={(event) => setSearchDraft(event.target.value)}
          onKeyDown={(event) => event.key === 'Enter' && change({ search: searchDraft })}
        />
        <TreeSelect
          aria-label="调用端"
          className="w-36"
          options={surfaceOptions}
          value={filter.surface}
          onValueChange={(v) => change({ surface: (v ?? 'ALL') as SurfaceFilter })}
        />
        <TreeSelect
          aria-label="模块"
          className="w-40"
          options={[
            { value: 'ALL', label: '全部模块' },
            ...moduleChoices(all).map((m) => ({ value: m, label: m })),
          ]}
          value={filter.module}
          onValueChange={(v) => change({ module: v ?? 'ALL' })}
        />
        <TreeSelect
          aria-label="策略状态"
          className="w-40"
          options={stateOptions}
          value={filter.state}
          onValueChange={(v) => change({ state: (v ?? 'ALL') as StateFilter })}
        />
        <Button onPress={() => change({ search: searchDraft })}>查询</Button>
        <Button
          variant="outline"
          onPress={() => {
            setSearchDraft('');
            change(emptyPolicyFilter);
          }}
        >
          重置
        </Button>
      </div>
      <div className="flex min-h-0 flex-col rounded-lg border">
        <ListQueryState
          isPending={list.isPending}
          error={list.error}
          readingText="正在读取接口加密策略…"
          failureText="重新加载策略"
          onRetry={() => void list.refetch()}
        >
          <DataTable
            ariaLabel="接口加密策略"
            columns={columns}
            data={shown.items}
            emptyText="当前筛选条件下没有接口策略"
            getRowId={(row) => row.operationId}
            rowClassName={(row) =>
              !canManage || row.mode === 'REQUIRED_LOCKED'
                ? 'bg-rose-500/5'
                : row.mode === 'SIGNED_EXTERNAL'
                  ? 'bg-amber-500/5'
                  : undefined
            }
          />
          <footer className="flex items-center justify-between px-4 py-2 text-sm">
            <span>{`筛选结果 ${matches.length} 项`}</span>
            <span className="flex items-center gap-2">
              每页
              <TreeSelect
                aria-label="每页"
                className="w-24"
                options={POLICY_PAGE_SIZES.map((size) => ({ value: String(size), label: String(size) }))}
                value={String(pageSize)}
                onValueChange={(v) => {
                  setPageSize(Number(v ?? 20));
                  setPage(1);
                }}
              />
              <Button
                variant="outline"
                size="sm"
                isDisabled={shown.page <= 1}
                onPress={() => setPage(shown.page - 1)}
              >
                上一页
              </Button>
              {`${shown.page} / ${shown.pageCount} 页`}
              <Button
                variant="outline"
                size="sm"
                isDisabled={shown.page >= shown.pageCount}
                onPress={() => setPage(shown.page + 1)}
              >
                下一页
              </Button>
            </span>
          </footer>
        </ListQueryState>
      </div>
      {target && <PolicyDialog policy={target} onClose={() => setTarget(null)} />}
    </section>
  );
}
